// Reading a debloat list text (JSON) into the DebloatLists map.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "core/vexa_lists/model.hpp"

namespace vexa_core::vexa_lists {

// The whole map, or a description of the first problem ending in "at line L column C" (column in
// characters, both from 1). Never a partial map. Later records of the same name replace earlier
// ones; unknown record members are checked as JSON and skipped.
std::expected<DebloatLists, std::string> parse_debloat_lists(std::string_view text);

// Bytes that must be readable after the text for parse_debloat_lists_in_place. Their content does
// not matter: the validating pass stops at the text's end whatever follows it, and a text it
// refuses is copied (with zeros after it) before it is read again to name the problem.
inline constexpr std::size_t kParsePadding = 64;

// The same for a text followed by at least kParsePadding readable bytes: it is validated where it
// lies instead of being copied first. The map does not point into the text.
std::expected<DebloatLists, std::string> parse_debloat_lists_in_place(std::string_view text);

// JSON names of the enumeration values, in declaration order.
std::string_view json_name(ListKind kind);
std::string_view json_name(Removal removal);

}  // namespace vexa_core::vexa_lists
