// Data compiled into the program: the built-in debloat list, its compact image and the root certificates.
#pragma once

#include <cstddef>
#include <string_view>

extern "C" {
extern const char vexa_embedded_lists_begin[];
extern const char vexa_embedded_lists_end[];
extern const char vexa_embedded_table_begin[];
extern const char vexa_embedded_table_end[];
extern const char vexa_embedded_certs_begin[];
extern const char vexa_embedded_certs_end[];
}

namespace vexa_core::embedded {

inline std::string_view builtin_lists() {
  return {vexa_embedded_lists_begin, static_cast<std::size_t>(vexa_embedded_lists_end - vexa_embedded_lists_begin)};
}

// The compact image of the built-in list, made and checked at build time.
inline std::string_view builtin_table_image() {
  return {vexa_embedded_table_begin, static_cast<std::size_t>(vexa_embedded_table_end - vexa_embedded_table_begin)};
}

// PEM text of the public root certificate authorities trusted for the list download.
inline std::string_view root_certificates() {
  return {vexa_embedded_certs_begin, static_cast<std::size_t>(vexa_embedded_certs_end - vexa_embedded_certs_begin)};
}

}  // namespace vexa_core::embedded
