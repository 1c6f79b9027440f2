// Temporary loader: an empty map until the list parser and loader land.
#include "core/vexa_lists/loader.hpp"

namespace vexa_core::vexa_lists {

LoadResult load_debloat_lists(bool remote) { return LoadResult{{}, remote}; }

}  // namespace vexa_core::vexa_lists
