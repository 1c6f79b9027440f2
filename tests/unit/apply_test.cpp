// Running action lines and the fallback actions against the simulated adb.
#include "core/sync/apply.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

using namespace vexa_core;
using adb::PackageState;

namespace {

// Puts the simulated adb first on PATH with its own state and log files; restores the environment.
class SimulatedAdb : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "vexa-apply-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    for (const char* name : {"PATH", "VEXA_SIM_STATE", "VEXA_SIM_LOG"}) {
      const char* v = getenv(name);
      saved_.emplace_back(name, v ? std::optional<std::string>(v) : std::nullopt);
    }
    std::string path = std::string(VEXA_SOURCE_DIR) + "/tests/sim:" + (getenv("PATH") ? getenv("PATH") : "/usr/bin");
    setenv("PATH", path.c_str(), 1);
    setenv("VEXA_SIM_STATE", (dir_ / "state.json").c_str(), 1);
    setenv("VEXA_SIM_LOG", (dir_ / "adb.log").c_str(), 1);
  }
  void TearDown() override {
    for (const auto& [name, value] : saved_) {
      if (value)
        setenv(name.c_str(), value->c_str(), 1);
      else
        unsetenv(name.c_str());
    }
    std::filesystem::remove_all(dir_);
  }

  // One device S1 with users 0 and package a.b in `state` for user 0; `faults` is a JSON array.
  void device(unsigned sdk, const char* state, const char* faults = "[]") {
    std::ofstream(dir_ / "state.json") << R"({"devices": [{"serial": "S1", "props": {"ro.build.version.sdk": ")" << sdk
                                       << R"("}, "users": [{"id": 0}], "packages": {"a.b": {"0": ")" << state
                                       << R"("}}, "faults": )" << faults << "}]}";
    std::filesystem::remove(dir_ / "adb.log");
  }
  // The logged calls that changed something (state listings left out), as the log writes them.
  std::vector<std::string> action_calls() const {
    std::vector<std::string> calls;
    std::ifstream in(dir_ / "adb.log");
    for (std::string line; std::getline(in, line);)
      if (line.find("\"list\"") == std::string::npos) calls.push_back(line);
    return calls;
  }
  std::string package_state_text() const {
    std::ifstream in(dir_ / "state.json");
    std::stringstream s;
    s << in.rdbuf();
    auto text = s.str();
    auto at = text.find("\"a.b\"");
    auto q = text.find("\"0\": \"", at);
    return text.substr(q + 6, text.find('"', q + 6) - q - 6);
  }

  std::filesystem::path dir_;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

std::string call(const std::string& line) { return "[\"-s\", \"S1\", \"shell\", \"" + line + "\"]"; }

}  // namespace

TEST(ActionLine, OnlyBuilderFormsPass) {
  const std::pair<const char*, bool> cases[] = {
      {"pm uninstall --user 0 a.b", true},
      {"pm uninstall a.b", true},
      {"cmd package install-existing --user 65535 com.x.y", true},
      {"am force-stop --user 10 android", true},
      {"pm block a.b", true},
      {"pm uninstall --user 0 a.b; reboot", false},
      {"pm uninstall --user 0 a.b c.d", false},
      {"pm uninstall -k --user 0 a.b", false},
      {"pm uninstall --user 65536 a.b", false},
      {"pm uninstall --user 00 a.b", false},
      {"pm uninstall --user 0", false},
      {"pm uninstall  a.b", false},
      {"pm uninstall", false},
      {"pm list packages", false},
      {"reboot", false},
      {"", false},
  };
  for (auto [line, ok] : cases) EXPECT_EQ(sync::is_action_line(line), ok) << line;
}

TEST_F(SimulatedAdb, RunFirstCommandRunsOnlyTheFirstLineAndIgnoresItsOutput) {
  device(22, "enabled");
  auto none = sync::run_first_command({}, "S1");
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), "No command available");
  EXPECT_EQ(action_calls(), std::vector<std::string>{});

  EXPECT_TRUE(sync::run_first_command({"pm hide --user 0 a.b", "pm clear --user 0 a.b"}, "S1"));
  EXPECT_EQ(action_calls(), std::vector<std::string>{call("pm hide --user 0 a.b")});

  // SDK 22 prints package-manager failures with exit status 0.
  device(22, "enabled", R"([{"match": "pm uninstall", "stdout": "Failure [DELETE_FAILED_INTERNAL_ERROR]\n"}])");
  EXPECT_TRUE(sync::run_first_command({"pm uninstall --user 0 a.b"}, "S1"));
  EXPECT_EQ(sync::run_action_command("S1", "pm uninstall --user 0 a.b"),
            sync::ActionOutcome(std::unexpect, "pm uninstall --user 0 a.b -> Failure [DELETE_FAILED_INTERNAL_ERROR]"));
}

TEST_F(SimulatedAdb, LinesNotOfTheBuilderFormNeverReachTheDevice) {
  device(30, "enabled");
  EXPECT_EQ(sync::run_action_command("S1", "pm uninstall --user 0 a.b; reboot"),
            sync::ActionOutcome(std::unexpect,
                                "Refusing to run a command line that is not a package action: \"pm uninstall --user 0 "
                                "a.b; reboot\""));
  EXPECT_FALSE(sync::run_first_command({"reboot"}, "S1"));
  EXPECT_EQ(action_calls(), std::vector<std::string>{});
  EXPECT_EQ(sync::run_action_command("S1", "pm uninstall --user 0 a.b"), sync::ActionOutcome("Success"));
  EXPECT_EQ(action_calls(), std::vector<std::string>{call("pm uninstall --user 0 a.b")});
}

TEST_F(SimulatedAdb, FallbackByWantedAndReachedState) {
  const auto E = PackageState::Enabled, D = PackageState::Disabled, U = PackageState::Uninstalled;
  struct Case {
    unsigned sdk;
    const char* device_state;
    const char* faults;
    PackageState wanted, reached;
    std::expected<std::string, std::string> outcome;
    std::vector<std::string> calls;
    const char* after;  // the package's state for user 0 afterwards
  };
  const auto fail = [](std::string t) { return std::unexpected(std::move(t)); };
  const char* no_faults = "[]";
  const char* uninstall_fails =
      R"([{"match": "pm uninstall", "exit": 1, "stdout": "Failure [DELETE_FAILED_INTERNAL_ERROR]"}])";
  const char* reinstall_fails =
      R"([{"match": "install-existing", "exit": 1, "stdout": "Failure [INSTALL_FAILED_INVALID_URI]"}])";
  const char* uninstall_ignored = R"([{"match": "pm uninstall", "stdout": "Success"}])";
  const Case cases[] = {
      {30,
       "disabled",
       no_faults,
       E,
       D,
       "uninstalled and reinstalled package to enable it",
       {call("pm uninstall --user 0 a.b"), call("cmd package install-existing --user 0 a.b")},
       "enabled"},
      {30,
       "disabled",
       uninstall_fails,
       E,
       D,
       fail("Failed to uninstall for reinstall: Failure [DELETE_FAILED_INTERNAL_ERROR]"),
       {call("pm uninstall --user 0 a.b")},
       "disabled"},
      {30,
       "disabled",
       reinstall_fails,
       E,
       D,
       fail("Failed to reinstall package: Failure [INSTALL_FAILED_INVALID_URI]"),
       {call("pm uninstall --user 0 a.b"), call("cmd package install-existing --user 0 a.b")},
       "uninstalled"},
      // No restore command exists before SDK 19.
      {18,
       "disabled",
       no_faults,
       E,
       D,
       "uninstalled package but couldn't reinstall",
       {call("pm block a.b")},
       "uninstalled"},
      {30,
       "enabled",
       no_faults,
       U,
       E,
       "disabled package instead of uninstalling",
       {call("pm disable-user --user 0 a.b")},
       "disabled"},
      {22, "enabled", no_faults, U, E, fail("Failed to disable package: No command available"), {}, "enabled"},
      {30,
       "enabled",
       no_faults,
       D,
       E,
       "uninstalled package instead of disabling",
       {call("pm uninstall --user 0 a.b")},
       "uninstalled"},
      {22,
       "enabled",
       no_faults,
       D,
       E,
       "uninstalled package instead of disabling",
       {call("pm hide --user 0 a.b")},
       "uninstalled"},
      {30,
       "disabled",
       uninstall_ignored,
       D,
       E,
       fail("Package still exists after uninstall attempt"),
       {call("pm uninstall --user 0 a.b")},
       "disabled"},
      {30,
       "enabled",
       uninstall_fails,
       D,
       E,
       fail("Failed to uninstall: Failure [DELETE_FAILED_INTERNAL_ERROR]"),
       {call("pm uninstall --user 0 a.b")},
       "enabled"},
      {30,
       "uninstalled",
       no_faults,
       E,
       U,
       fail("No fallback available for wanted state Enabled and actual state Uninstalled"),
       {},
       "uninstalled"},
      {30,
       "disabled",
       no_faults,
       U,
       D,
       fail("No fallback available for wanted state Uninstalled and actual state Disabled"),
       {},
       "disabled"},
      {30,
       "uninstalled",
       no_faults,
       D,
       U,
       fail("No fallback available for wanted state Disabled and actual state Uninstalled"),
       {},
       "uninstalled"},
      {30,
       "enabled",
       no_faults,
       PackageState::All,
       E,
       fail("No fallback available for wanted state All and actual state Enabled"),
       {},
       "enabled"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("SDK ") + std::to_string(c.sdk) + ", wanted " + std::string(adb::state_name(c.wanted)) +
                 ", reached " + std::string(adb::state_name(c.reached)) + ", faults " + c.faults);
    device(c.sdk, c.device_state, c.faults);
    sync::Device dev{"S1", "M", static_cast<std::uint8_t>(c.sdk), {{0, 0, false}}};
    sync::DevicePackage package{"a.b", "", c.reached};
    EXPECT_EQ(sync::apply_fallback(package, c.wanted, c.reached, {0, 0, false}, dev), c.outcome);
    EXPECT_EQ(action_calls(), c.calls);
    EXPECT_EQ(package_state_text(), c.after);
  }
}
