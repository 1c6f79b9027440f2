// Tests of debloat profiles: strict reading with line numbers, and the written form read back.
#include "core/sync/profile.hpp"

#include <gtest/gtest.h>

namespace {

using vexa_core::adb::PackageState;
using vexa_core::sync::parse_profile;

TEST(Profile, ReadsStatesSkippingCommentsAndBlankLines) {
  auto entries = parse_profile("# header\n\n  uninstalled com.a.one\r\ndisabled\tcom.a.two  \nenabled android\n#x y z");
  ASSERT_TRUE(entries) << entries.error();
  ASSERT_EQ(entries->size(), 3u);
  EXPECT_EQ((*entries)[0].package, "com.a.one");
  EXPECT_EQ((*entries)[0].state, PackageState::Uninstalled);
  EXPECT_EQ((*entries)[1].state, PackageState::Disabled);
  EXPECT_EQ((*entries)[1].line, 4u);
  EXPECT_EQ((*entries)[2].state, PackageState::Enabled);
}

TEST(Profile, AByteOrderMarkAtTheStartIsNoPartOfTheFirstLine) {
  for (const char* text : {"\xEF\xBB\xBF"
                           "disabled com.a.b\n",
                           "\xEF\xBB\xBF"
                           "# header\ndisabled com.a.b\n"}) {
    auto entries = parse_profile(text);
    ASSERT_TRUE(entries) << entries.error();
    ASSERT_EQ(entries->size(), 1u);
    EXPECT_EQ((*entries)[0].package, "com.a.b");
  }
  // Only at the very start: elsewhere it stays part of the text and is refused there.
  auto later = parse_profile(
      "disabled com.a.b\n\xEF\xBB\xBF"
      "enabled com.a.c\n");
  ASSERT_FALSE(later);
  EXPECT_TRUE(later.error().starts_with("line 2: unknown state")) << later.error();
}

TEST(Profile, TheFirstBadLineIsNamed) {
  const std::pair<std::string, std::string> cases[] = {
      {"enabled com.a.b\nUninstalled com.a.c\n",
       "line 2: unknown state \"Uninstalled\" (use uninstalled, disabled or enabled)"},
      {"\n\nall com.a.c\n", "line 3: unknown state \"all\" (use uninstalled, disabled or enabled)"},
      {"disabled com..c\n", "line 1: not a valid package name: \"com..c\""},
      {"disabled com.a.c;reboot\n", "line 1: not a valid package name: \"com.a.c;reboot\""},
      {"disabled\n", "line 1: expected a state and a package name, found \"disabled\""},
      {"disabled com.a.b # note\n", "line 1: expected a state and a package name, found \"disabled com.a.b # note\""},
      {"disabled com.a.b\nenabled com.a.b\n", "line 2: com.a.b is already listed on line 1"},
      {"disabled com.a.\xFF\n", "line 1: not a valid package name: \"com.a.\xFF\""},
  };
  for (const auto& [text, error] : cases) {
    auto r = parse_profile(text);
    ASSERT_FALSE(r) << text;
    EXPECT_EQ(r.error(), error);
  }
}

TEST(Profile, TheWrittenFormReadsBackAndKeepsDeviceTextsInTheirComments) {
  vexa_core::sync::Device d{"SER", "Evil\nuninstalled com.injected.app", 34, {}};
  auto text = vexa_core::sync::format_profile(
      d, 10, "2026-12-14T00:20:00Z",
      {{"com.z.last", PackageState::Disabled, 0}, {"com.a.first", PackageState::Uninstalled, 0}});
  EXPECT_EQ(text,
            "# vexa profile: one package per line as STATE PACKAGE; apply it with `vexa apply FILE`\n"
            "# device: Evil?uninstalled com.injected.app (SER)\n# android: SDK 34\n# user: 10\n"
            "# exported: 2026-12-14T00:20:00Z\nuninstalled com.a.first\ndisabled com.z.last\n");
  auto back = parse_profile(text);
  ASSERT_TRUE(back);
  ASSERT_EQ(back->size(), 2u);
  EXPECT_EQ((*back)[0].package, "com.a.first");
}

}  // namespace
