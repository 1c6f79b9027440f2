// Durable appends: one write of a whole record to the end of a file, flushed to disk before returning.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace vexa_core::platform {

// Appends `bytes` to the file (created owner-only when missing) with a single write call in append
// mode, then flushes the file to disk. Anything at the path that is not a regular file (a FIFO, a
// device) is refused without waiting. The error text names the step and the system's reason.
std::expected<void, std::string> append_durably(const std::filesystem::path& file, std::string_view bytes);

}  // namespace vexa_core::platform
