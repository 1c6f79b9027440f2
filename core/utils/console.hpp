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

#ifdef _WIN32
// UTF-16 text of the system as UTF-8, and back (invalid sequences become U+FFFD).
std::string utf8_from_wide(std::wstring_view text);
std::wstring wide_from_utf8(std::string_view text);
// Writes to standard output (1) or standard error (2): UTF-16 to a console, the bytes unchanged
// to a file or pipe. False when the stream is gone.
bool write_windows_stream(int fd, std::string_view text);
bool windows_stream_is_console(int fd);
#endif

// Routes what the calling thread prints into strings instead (nullptr restores): a worker's output
// is kept whole, to be shown when it is done.
void capture_thread(std::string* out_sink, std::string* err_sink);

// Test hook: route both streams into strings instead of the file descriptors (nullptr restores).
void capture(std::string* out_sink, std::string* err_sink);

}  // namespace vexa_core::console
