// Unit tests of the batch scripts: their form, and splitting a device's answer back per line.
#include "core/sync/script.hpp"

#include <gtest/gtest.h>

#include "core/sync/builder.hpp"
#include "core/sync/states.hpp"

namespace {

using namespace vexa_core::sync;

const std::string kToken = "vexa0123456789abcdef0123";

std::string marker(int status) { return kToken + ":" + std::to_string(status) + "\n"; }
std::string err_marker() { return kToken + ":e\n"; }

TEST(Script, EachLineIsFollowedByItsStatusAndAStandardErrorMarker) {
  const std::vector<std::string> lines = {"pm uninstall --user 0 com.a", "pm enable --user 10 com.b"};
  EXPECT_EQ(build_script(lines, kToken), "pm uninstall --user 0 com.a\necho \"" + kToken + ":$?\"\necho \"" + kToken +
                                             ":e\" >&2\npm enable --user 10 com.b\necho \"" + kToken +
                                             ":$?\"\necho \"" + kToken + ":e\" >&2");
  EXPECT_TRUE(new_script_token() != new_script_token());
  EXPECT_EQ(new_script_token().size(), kToken.size());
}

struct SplitCase {
  const char* what;
  std::string out, err;
  std::vector<std::pair<bool, std::string>> want;  // marked, and "ok:TEXT" or "fail:TEXT"
};

std::string shown(const LineAnswer& a) {
  if (!a.marked) return "unmarked";
  return a.result ? "ok:" + *a.result : "fail:" + a.result.error();
}

TEST(Script, AnswersAreSplitOnTheTokenOnly) {
  const std::vector<SplitCase> cases = {
      {"plain",
       "Success\n" + marker(0) + "Failure [x]\n" + marker(1),
       err_marker() + err_marker(),
       {{true, "ok:Success"}, {true, "fail:Failure [x]"}}},
      {"standard error of a failed line with no output",
       marker(0) + marker(255),
       err_marker() + "Exception occurred\njava.lang.IllegalArgumentException: Unknown package: com.b\n" + err_marker(),
       {{true, "ok:"}, {true, "fail:Exception occurred\njava.lang.IllegalArgumentException: Unknown package: com.b"}}},
      {"an old device: CR LF and standard error within standard output",
       "Success\r\n" + kToken + ":0\r\n" + kToken + ":e\r\nError: unknown command 'hide'\r\n" + kToken + ":0\r\n" +
           kToken + ":e\r\n",
       "",
       {{true, "ok:Success"}, {true, "ok:Error: unknown command 'hide'"}}},
      {"output without a line end", "Success" + marker(0), "", {{true, "ok:Success"}, {false, ""}}},
      {"forged markers with other tokens are output",
       "vexa00000000000000000000:0\n" + kToken.substr(0, 10) + ":0\n" + marker(1),
       "",
       {{true, "fail:vexa00000000000000000000:0\n" + kToken.substr(0, 10) + ":0"}, {false, ""}}},
      {"an answer cut inside a marker",
       "Success\n" + marker(0) + "Success\n" + kToken + ":0",
       "",
       {{true, "ok:Success"}, {false, ""}}},
      {"cut after the token", "Success\n" + kToken, "", {{false, ""}, {false, ""}}},
      {"nothing came back", "", "error: device offline\n", {{false, ""}, {false, ""}}},
  };
  for (const auto& c : cases) {
    auto answers = split_answer(c.out, c.err, kToken, c.want.size());
    ASSERT_EQ(answers.size(), c.want.size()) << c.what;
    for (std::size_t i = 0; i < answers.size(); ++i) {
      EXPECT_EQ(answers[i].marked, c.want[i].first) << c.what << ", line " << i;
      if (c.want[i].first) {
        EXPECT_EQ(shown(answers[i]), c.want[i].second) << c.what << ", line " << i;
      }
    }
  }
}

TEST(Script, RunsKeepEachPackagesLinesTogetherWithinTheLimit) {
  std::vector<std::vector<std::string>> groups;
  for (int i = 0; i < 100; ++i)
    groups.push_back({"pm disable-user --user 0 com.example.p" + std::to_string(i),
                      "am force-stop com.example.p" + std::to_string(i)});
  const auto starts = split_runs(groups, script_limit(19));
  ASSERT_GT(starts.size(), 1u);
  EXPECT_EQ(starts.front(), 0u);
  for (std::size_t r = 0; r < starts.size(); ++r) {
    const std::size_t to = r + 1 < starts.size() ? starts[r + 1] : groups.size();
    std::vector<std::string> lines;
    for (std::size_t g = starts[r]; g < to; ++g) lines.insert(lines.end(), groups[g].begin(), groups[g].end());
    EXPECT_LE(build_script(lines, kToken).size(), script_limit(19)) << "run " << r;
  }
  EXPECT_EQ(split_runs(groups, script_limit(34)), std::vector<std::size_t>{0});
  EXPECT_TRUE(split_runs({}, 100).empty());
  // A group longer than any run still goes, alone.
  EXPECT_EQ(split_runs({{std::string(200, 'x')}, {"a"}}, 100), (std::vector<std::size_t>{0, 1}));
}

TEST(Script, ListingLinesAreNoActionLines) {
  // A read script can never be mistaken for, or turned into, a change.
  for (const auto& line : listing_lines({0, 10})) EXPECT_FALSE(is_action_line(line)) << line;
}

TEST(DeviceStates, ALookupFindsWhatTheSingleLookupWould) {
  DeviceStates states;
  states.add_user(0, std::vector<std::string>{"com.e"}, std::vector<std::string>{"com.d"},
                  std::vector<std::string>{"com.e", "com.d", "com.u"});
  states.add_user(10, std::nullopt, std::nullopt, std::vector<std::string>{"com.e"});
  using vexa_core::adb::PackageState;
  EXPECT_EQ(states.state(0, "com.e"), PackageState::Enabled);
  EXPECT_EQ(states.state(0, "com.d"), PackageState::Disabled);
  EXPECT_EQ(states.state(0, "com.u"), PackageState::Uninstalled);
  EXPECT_EQ(states.state(0, "com.none"), std::nullopt);
  EXPECT_EQ(states.state(10, "com.e"), PackageState::Uninstalled);  // its other listings failed
  EXPECT_EQ(states.state(11, "com.e"), std::nullopt);
}

}  // namespace
