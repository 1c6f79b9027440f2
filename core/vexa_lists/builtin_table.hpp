// The built-in debloat list as a ready map, generated at build time from resources/assets.
#pragma once

#include "core/vexa_lists/model.hpp"

namespace vexa_core::vexa_lists {

// The map of the built-in list: tables compiled into the program, checked at build time by the
// same parser and rules as any list; nothing is parsed or copied when it is read.
DebloatLists builtin_table();

}  // namespace vexa_core::vexa_lists
