// The info command (list entry and device state of one package) and the update command.
#include <string>

#include "cli/handlers.hpp"
#include "cli/list_view.hpp"
#include "core/adb/packages.hpp"
#include "core/utils/console.hpp"
#include "core/utils/text.hpp"
#include "core/vexa_lists/loader.hpp"

namespace vexa_cli {

namespace console = vexa_core::console;
namespace lists = vexa_core::vexa_lists;

namespace {

// The progress line shown on a terminal while the list download is retried.
class RetryProgress {
 public:
  explicit RetryProgress(bool enabled) : enabled_(enabled) {}
  RetryProgress(const RetryProgress&) = delete;
  RetryProgress& operator=(const RetryProgress&) = delete;
  ~RetryProgress() { clear(); }

  void on_failure(const lists::AttemptFailure& failure) {
    if (failure.url_refused) {
      // The user set the address: say why it is not used, terminal or not.
      clear();
      console::err("Warning: " + std::string(failure.error) + "\n");
      return;
    }
    if (!failure.will_retry && failure.attempt < failure.attempts) {
      // The fetch ended before its attempts were used up (a time-out, an oversize or broken
      // list): say why, terminal or not, as nothing else would tell.
      clear();
      console::err("Warning: " + vexa_core::utils::printable(failure.error) + "\n");
      return;
    }
    if (!enabled_ || !failure.will_retry) return;
    std::string head =
        "Attempt " + std::to_string(failure.attempt) + "/" + std::to_string(failure.attempts) + " failed: ";
    constexpr std::string_view tail = "; retrying...";
    console::err("\r" + head + fit(failure.error, head.size() + tail.size()) + std::string(tail) + "\x1b[K");
    shown_ = true;
  }

  void clear() {
    if (!shown_) return;
    console::err("\r\x1b[K");
    shown_ = false;
  }

 private:
  // Keeps the line within 79 columns so that the carriage return can rewrite it.
  static std::string fit(std::string_view error, std::size_t used) {
    constexpr std::size_t kWidth = 79;
    const std::size_t room = used < kWidth ? kWidth - used : 0;
    std::string out;
    std::size_t columns = 0;
    for (std::size_t i = 0; i < error.size(); ++i) {
      auto c = static_cast<unsigned char>(error[i]);
      if (c == '\n' || c == '\r' || c == '\t') c = ' ';
      bool starts_char = (c & 0xC0) != 0x80;
      if (starts_char && columns + 1 > room) {
        // Leave room for the ellipsis by dropping the last character shown.
        while (!out.empty() && (static_cast<unsigned char>(out.back()) & 0xC0) == 0x80) out.pop_back();
        if (!out.empty()) out.pop_back();
        return out + "\xE2\x80\xA6";
      }
      if (starts_char) ++columns;
      out += static_cast<char>(c);
    }
    return out;
  }

  bool enabled_;
  bool shown_ = false;
};

}  // namespace

CmdResult cmd_info(std::string package, OptText device, OptUser user, bool json) {
  if (json) return cmd_info_json(std::move(package), std::move(device), user);
  console::out("Package: " + package + "\n\n");
  const auto loaded = lists::load_debloat_lists(false);
  const auto* entry = lists::find_package(loaded.lists, package);
  console::out((entry != nullptr ? "VEXA Information:\n" : "") + entry_lines(entry) + "\n");
  if (!device) return {};
  // The list part is shown before the device search, which may take seconds.
  console::flush();

  auto selected = select_device(device);
  if (!selected) return std::unexpected(selected.error());
  const std::uint16_t user_id = user.value_or(0);
  console::out("Device: " + vexa_core::utils::printable(selected->model, true) + " (" +
               vexa_core::utils::printable_serial(selected->serial) + ")\n");
  console::out("User:   " + std::to_string(user_id) + "\n");
  auto state = vexa_core::adb::package_state(selected->serial, package, user_id);
  if (!state) return std::unexpected("Package not found on device");
  console::out("  State: " + std::string(vexa_core::adb::display_text(*state)) + "\n");
  return {};
}

CmdResult cmd_update() {
  console::out("Updating VEXA package lists from remote repository...\n");
  console::flush();
  RetryProgress progress(console::err_is_terminal());
  lists::RetryPolicy policy;
  policy.on_failure = [&progress](const lists::AttemptFailure& failure) { progress.on_failure(failure); };
  const auto loaded = lists::load_debloat_lists(true, policy);
  progress.clear();
  if (loaded.remote_failed) return std::unexpected("Failed to update lists from remote, using cached version");
  console::out("\xE2\x9C\x93 Successfully updated package lists\n");
  return {};
}

}  // namespace vexa_cli
