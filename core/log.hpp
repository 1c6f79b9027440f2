// Logging facade: levels, module targets, and an optional sink (none by default).
#pragma once

#include <atomic>
#include <functional>
#include <string>
#include <string_view>

namespace vexa_core::log {

enum class Level { Error = 1, Warn = 2, Info = 3 };

inline constexpr std::string_view kAdb = "vexa_core::adb";
inline constexpr std::string_view kSync = "vexa_core::sync";
inline constexpr std::string_view kLists = "vexa_core::vexa_lists";
inline constexpr std::string_view kUtils = "vexa_core::utils";

using Sink = std::function<void(Level, std::string_view target, std::string_view message)>;

// The most verbose level a sink listens to; 0 when no sink is installed.
int max_level();
inline bool enabled(Level level) { return static_cast<int>(level) <= max_level(); }

// Installs a sink receiving records up to `level`; an empty sink removes it.
void set_sink(Sink sink, Level level);
// Installs the standard-error sink when VEXA_LOG is "error", "warn" or "info".
void init_from_env();

void emit(Level level, std::string_view target, std::string_view message);

std::string_view level_name(Level level);

}  // namespace vexa_core::log

// Records are formatted only when a sink listens at that level.
#define VEXA_LOG(level, target, ...)                                                                       \
  do {                                                                                                     \
    if (::vexa_core::log::enabled(level)) ::vexa_core::log::emit(level, target, std::string(__VA_ARGS__)); \
  } while (0)
#define VEXA_ERROR(target, ...) VEXA_LOG(::vexa_core::log::Level::Error, target, __VA_ARGS__)
#define VEXA_WARN(target, ...) VEXA_LOG(::vexa_core::log::Level::Warn, target, __VA_ARGS__)
#define VEXA_INFO(target, ...) VEXA_LOG(::vexa_core::log::Level::Info, target, __VA_ARGS__)
