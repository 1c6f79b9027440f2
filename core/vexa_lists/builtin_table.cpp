// The built-in list's map: over the compact image that the build made from the list and checked.
#include "core/vexa_lists/builtin_table.hpp"

#include "core/embedded.hpp"
#include "core/vexa_lists/image.hpp"

namespace vexa_core::vexa_lists {

DebloatLists builtin_table() { return map_over_image(embedded::builtin_table_image(), nullptr); }

}  // namespace vexa_core::vexa_lists
