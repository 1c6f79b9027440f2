// Logging facade: the installed sink and the VEXA_LOG standard-error sink.
#include "core/log.hpp"

#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "core/utils/console.hpp"

namespace vexa_core::log {
namespace {
// Holds 0 whenever no sink is installed. max_level reads it without the lock; emit passes a
// message only when its level's number is at most this value.
std::atomic<int> g_level{0};
std::mutex g_mutex;
Sink g_sink;
}  // namespace

int max_level() { return g_level.load(std::memory_order_relaxed); }

// Sink and level change together under the lock, so emit never sees a new sink paired with an old
// level.
void set_sink(Sink sink, Level level) {
  std::lock_guard lock(g_mutex);
  g_sink = std::move(sink);
  g_level.store(g_sink ? static_cast<int>(level) : 0, std::memory_order_relaxed);
}

std::string_view level_name(Level level) {
  switch (level) {
    case Level::Error:
      return "ERROR";
    case Level::Warn:
      return "WARN";
    case Level::Info:
      return "INFO";
  }
  return "?";
}

// The value must match "error", "warn" or "info" exactly; an unset or other value leaves the
// current sink in place.
void init_from_env() {
  const char* value = std::getenv("VEXA_LOG");
  if (value == nullptr) return;
  std::string_view v(value);
  Level level;
  if (v == "error")
    level = Level::Error;
  else if (v == "warn")
    level = Level::Warn;
  else if (v == "info")
    level = Level::Info;
  else
    return;
  set_sink(
      [](Level l, std::string_view target, std::string_view message) {
        std::string line;
        line.reserve(message.size() + target.size() + 16);
        line.append(level_name(l)).append(" ").append(target).append(": ").append(message).append("\n");
        console::err(line);
      },
      level);
}

// The mutex stays held while the sink runs, so sink calls never overlap, and a sink that logs
// again would lock it twice.
void emit(Level level, std::string_view target, std::string_view message) {
  std::lock_guard lock(g_mutex);
  if (g_sink && static_cast<int>(level) <= g_level.load(std::memory_order_relaxed)) g_sink(level, target, message);
}

}  // namespace vexa_core::log
