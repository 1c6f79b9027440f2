// Cross-user notices from the snapshot before a change and the users holding the package after it.
#include "core/sync/cross_user.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

using namespace vexa_core;
using adb::PackageState;

TEST(CrossUserNotice, ByWantedStateSnapshotAndPresentUsers) {
  const auto E = PackageState::Enabled, D = PackageState::Disabled, U = PackageState::Uninstalled;
  struct Case {
    PackageState wanted;
    sync::UserStates snapshot, present;
    std::optional<std::string> notice;
  };
  const Case cases[] = {
      {U,
       {{10, E}},
       {{10, E}},
       "Detected cross-user restoration: package exists on user 10 (Enabled) after uninstalling from user 0"},
      {U,
       {{10, D}},
       {},
       "Detected cross-user uninstall: package was also uninstalled from user 10 after uninstalling from user 0"},
      // Only users that had the package installed before count as uninstalled by the change.
      {U,
       {{10, E}, {11, U}, {12, D}},
       {},
       "Detected cross-user uninstall: package was also uninstalled from user 10, user 12 after uninstalling from "
       "user 0"},
      {U, {{10, U}}, {}, std::nullopt},
      {U, {}, {}, std::nullopt},
      {U,
       {},
       {{10, D}, {11, E}},
       "Detected cross-user restoration: package exists on user 10 (Disabled), user 11 (Enabled) after uninstalling "
       "from user 0"},
      {E,
       {{10, U}, {11, U}},
       {{10, E}, {11, E}},
       "Detected cross-user restoration: package exists on user 10 (Enabled), user 11 (Enabled) after enabling from "
       "user 0"},
      // Users that already had the package installed are no news.
      {E,
       {{10, E}, {11, U}},
       {{10, E}, {11, E}},
       "Detected cross-user restoration: package exists on user 11 (Enabled) after enabling from user 0"},
      {E, {{10, D}}, {{10, E}}, std::nullopt},
      {E,
       {},
       {{10, D}},
       "Detected cross-user restoration: package exists on user 10 (Disabled) after enabling from user 0"},
      {D,
       {{10, U}},
       {{10, D}},
       "Detected cross-user restoration: package exists on user 10 (Disabled) after disabling from user 0"},
      {D, {{10, E}}, {{10, E}}, std::nullopt},
      {PackageState::All, {{10, U}}, {{10, E}}, std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(sync::cross_user_notice(c.wanted, 0, c.snapshot, c.present), c.notice) << adb::state_name(c.wanted);
  EXPECT_EQ(sync::cross_user_notice(U, 99, {{0, E}}, {}),
            "Detected cross-user uninstall: package was also uninstalled from user 0 after uninstalling from user 99");
}
