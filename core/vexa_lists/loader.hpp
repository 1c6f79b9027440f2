// Loading the debloat lists: remote fetch with retries, the cache file and the built-in copy.
#pragma once

#include "core/vexa_lists/model.hpp"

namespace vexa_core::vexa_lists {

struct LoadResult {
  DebloatLists lists;
  bool remote_failed = false;
};

// With remote false: the cache file, else the built-in copy (never the network).
// With remote true: the remote list (written to the cache file), else the local lists.
LoadResult load_debloat_lists(bool remote);

}  // namespace vexa_core::vexa_lists
