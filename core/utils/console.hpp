// The one place each output stream goes through: buffered standard output, direct standard error.
#pragma once

#include <string>
#include <string_view>

namespace vexa_core::console {

// Appends to standard output (buffered; flushed before any standard-error text and at exit).
void out(std::string_view text);
// Writes to standard error at once, after flushing standard output so the two stay in order.
void err(std::string_view text);
void flush();

// True once standard output was found closed (for example a pipe whose reader went away).
bool out_closed();
bool err_is_terminal();

// Test hook: route both streams into strings instead of the file descriptors (nullptr restores).
void capture(std::string* out_sink, std::string* err_sink);

}  // namespace vexa_core::console
