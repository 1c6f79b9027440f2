// The action command builder's whole decision table, and its refusal of invalid package names.
#include "core/sync/builder.hpp"

#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "core/log.hpp"

using namespace vexa_core;
using adb::PackageState;

namespace {

// Routes every log record at Info level or above into lines for as long as the object lives, each
// as level name, target and message joined by single spaces, so a test can compare the exact error
// text.
struct Records {
  std::vector<std::string> lines;
  Records() {
    log::set_sink(
        [this](log::Level level, std::string_view target, std::string_view msg) {
          lines.push_back(std::string(log::level_name(level)) + " " + std::string(target) + " " + std::string(msg));
        },
        log::Level::Info);
  }
  // The sink lambda captures this, so an empty sink is set on destruction; otherwise a later log
  // call would write into the vector of a destroyed object.
  ~Records() { log::set_sink({}, log::Level::Info); }
};

// Joins with a line feed between lines and none at the end. For example {"x", "y"} gives "x\ny",
// and an empty vector gives "", which is what the none rows expect.
std::string joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const auto& l : lines) text += (text.empty() ? "" : "\n") + l;
  return text;
}

}  // namespace

TEST(RequestBuilder, DecisionTableByWantedStateCurrentStateAndSdkLevel) {
  // The levels sit on both sides of each switch the table shows: before 19 an unblock is not
  // emitted, before 21 the global block/enable forms are used without --user, and before 23 hide
  // replaces uninstall.
  constexpr std::array<unsigned, 8> kSdk{0, 18, 19, 20, 21, 22, 23, 34};
  // Expected lines for package a.b and user 10, joined by line feeds.
  const char* const none = "";
  const char* const block = "pm block a.b\npm clear a.b";
  const char* const hide = "pm hide --user 10 a.b\npm clear --user 10 a.b";
  const char* const uninstall = "pm uninstall --user 10 a.b";
  // A disable keeps the app's data: no "pm clear" (that is clear_data_line, asked for explicitly).
  const char* const disable = "pm disable-user --user 10 a.b\nam force-stop --user 10 a.b";
  const char* const enable_old = "pm enable a.b";
  const char* const enable = "pm enable --user 10 a.b";
  const char* const unblock = "pm unblock a.b\npm clear a.b";
  const char* const unhide = "pm unhide --user 10 a.b";
  const char* const install = "cmd package install-existing --user 10 a.b";
  // One-letter aliases keep each row of the table on one line.
  const PackageState E = PackageState::Enabled, U = PackageState::Uninstalled, D = PackageState::Disabled,
                     A = PackageState::All;
  struct Row {
    PackageState wanted, current;
    std::array<const char*, 8> by_sdk;  // in the order of kSdk
  };
  // A row whose wanted state equals its current state, or that involves All on either side,
  // expects no lines at any level.
  const Row rows[] = {
      // by SDK level: 0, 18, 19, 20, 21, 22, 23, 34
      {U, E, {block, block, block, block, hide, hide, uninstall, uninstall}},
      {U, D, {block, block, block, block, hide, hide, uninstall, uninstall}},
      {U, U, {none, none, none, none, none, none, none, none}},
      {U, A, {none, none, none, none, none, none, none, none}},
      {D, E, {none, none, none, none, none, none, disable, disable}},
      {D, U, {none, none, none, none, none, none, disable, disable}},
      {D, D, {none, none, none, none, none, none, none, none}},
      {D, A, {none, none, none, none, none, none, none, none}},
      {E, D, {enable_old, enable_old, enable_old, enable_old, enable, enable, enable, enable}},
      {E, U, {none, none, unblock, unblock, unhide, unhide, install, install}},
      {E, E, {none, none, none, none, none, none, none, none}},
      {E, A, {none, none, none, none, none, none, none, none}},
      {A, E, {none, none, none, none, none, none, none, none}},
      {A, U, {none, none, none, none, none, none, none, none}},
      {A, D, {none, none, none, none, none, none, none, none}},
      {A, A, {none, none, none, none, none, none, none, none}},
  };
  // The 10 here is the id that appears after --user in every expected line.
  const sync::DeviceUser user{1, 10, false};
  Records records;
  for (const auto& row : rows) {
    for (std::size_t i = 0; i < kSdk.size(); ++i) {
      sync::DevicePackage package{"a.b", "", row.current};
      sync::Device device{"S", "M", static_cast<std::uint8_t>(kSdk[i]), {}};
      EXPECT_EQ(joined(sync::request_builder(package, row.wanted, user, device)), row.by_sdk[i])
          << "wanted " << adb::state_name(row.wanted) << ", current " << adb::state_name(row.current) << ", SDK "
          << kSdk[i];
    }
  }
  // All 16 rows times 8 levels (128 calls) use the valid name a.b, so not a single record may be
  // logged.
  EXPECT_EQ(records.lines, std::vector<std::string>{}) << "valid names leave no record";

  // The name goes in exactly as given; "android" is a valid name by itself.
  sync::Device sdk30{"S", "M", 30, {}};
  // A user id of 0 and one of 65535 both appear verbatim after --user. Capitals, an underscore and
  // a digit after a letter are all accepted in a name.
  EXPECT_EQ(joined(sync::request_builder({"android", "", E}, U, {0, 0, false}, sdk30)),
            "pm uninstall --user 0 android");
  EXPECT_EQ(joined(sync::request_builder({"Com.Ex_1.A2", "", D}, E, {0, 65535, false}, sdk30)),
            "pm enable --user 65535 Com.Ex_1.A2");

  // Invalid names give nothing, whatever the table would choose, and one error record each.
  const std::pair<const char*, const char*> invalid[] = {
      {"com", "\"com\""},
      {"com..a", "\"com..a\""},
      {"com.1a", "\"com.1a\""},
      {"", "\"\""},
      {"com.a; reboot", "\"com.a; reboot\""},
      {"com.a\n pm uninstall b.c", "\"com.a\\n pm uninstall b.c\""},
      {"com.\"q\"", "\"com.\\\"q\\\"\""},
  };
  // Each of the 7 invalid names is tried with three state pairs, including E,E, which gives
  // nothing even for a valid name. Clearing the records first makes each call account for exactly
  // one error. The quoted form escapes a newline and a double quote.
  for (auto [name, quoted] : invalid) {
    for (auto [wanted, current] : {std::pair{U, E}, std::pair{E, U}, std::pair{E, E}}) {
      records.lines.clear();
      EXPECT_EQ(sync::request_builder({name, "", current}, wanted, user, sdk30), std::vector<std::string>{}) << name;
      EXPECT_EQ(records.lines,
                std::vector<std::string>{std::string("ERROR vexa_core::sync request_builder: refusing invalid package "
                                                     "name: ") +
                                         quoted});
    }
  }
}

TEST(RequestBuilder, ClearDataLineOnlyForValidNames) {
  Records records;
  const sync::DeviceUser user{1, 10, false};
  const struct {
    unsigned sdk;
    const char* name;
    std::optional<std::string> line;
  } cases[] = {
      {34, "a.b", "pm clear --user 10 a.b"},
      {21, "a.b", "pm clear --user 10 a.b"},
      {20, "a.b", "pm clear a.b"},
      {34, "a.b; reboot", std::nullopt},
      {34, "com", std::nullopt},
  };
  // SDK 20 drops --user, like the table's lines below 21; refused names give nullopt instead of a
  // line.
  for (const auto& c : cases) {
    sync::Device device{"S", "M", static_cast<std::uint8_t>(c.sdk), {}};
    auto line = sync::clear_data_line({c.name, "", PackageState::Enabled}, user, device);
    EXPECT_EQ(line, c.line) << c.name << " on SDK " << c.sdk;
    // Only lines actually produced are checked, since is_action_line is applied to the
    // dereferenced value.
    if (line) {
      EXPECT_TRUE(sync::is_action_line(*line)) << *line;
    }
  }
  // The two refused names log one error each and the three valid ones log nothing.
  EXPECT_EQ(records.lines.size(), 2u) << "one error record per refused name";
}
