// The built-in debloat list as a ready map, generated at build time from resources/assets.
#pragma once

#include "core/vexa_lists/model.hpp"

namespace vexa_core::vexa_lists {

// The map of the built-in list: a compact image compiled into the program, made at build time by
// the same parser and rules as any list; nothing is parsed when it is read, and only the entries
// looked at are built.
DebloatLists builtin_table();

}  // namespace vexa_core::vexa_lists
