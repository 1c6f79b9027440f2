// Unit tests of a fleet's text: file names made from serials, the summary table and the error.
#include <gtest/gtest.h>

#include "cli/fleet.hpp"

namespace {

using namespace vexa_cli;

TEST(FleetText, ProfileNamesAreSafeAndDistinct) {
  const std::vector<std::pair<std::vector<std::string>, std::vector<std::string>>> cases = {
      {{"R58M123ABC", "emulator-5554"}, {"R58M123ABC.profile", "emulator-5554.profile"}},
      {{"192.0.2.10:5555"}, {"192.0.2.10_5555.profile"}},
      {{"../x", ".", ""}, {"_.._x.profile", "_..profile", "_.profile"}},
      {{"a\\b", "C:\\con"}, {"a_b.profile", "C__con.profile"}},
  };
  for (const auto& [serials, names] : cases) EXPECT_EQ(profile_file_names(serials), names);
  // Two serials that would share a name both get a hash of their own.
  const auto clash = profile_file_names({"host:5555", "host_5555", "other"});
  EXPECT_NE(clash[0], clash[1]);
  EXPECT_TRUE(clash[0].starts_with("host_5555-") && clash[1].starts_with("host_5555-")) << clash[0];
  EXPECT_EQ(clash[2], "other.profile");
}

TEST(FleetText, SummaryColumnsLineUpAndTheErrorNamesWhatDidNotFinish) {
  FleetResult done;
  done.serial = "S1";
  done.model = "Google Pixel 7";
  done.report.changed = 50;
  FleetResult failed;
  failed.serial = "S2";
  failed.model = "Xiaomi Redmi Note 12 Pro+ 5G ü";
  failed.report.changed = 3;
  failed.report.failed = 1;
  failed.error = "1 package(s) could not be changed: com.a";
  FleetResult skipped;
  skipped.serial = "S3";
  skipped.skipped = "offline (reconnect it)";
  const std::vector<FleetResult> all = {done, failed, skipped};
  EXPECT_EQ(fleet_summary(all),
            "Device                               Changed  Skipped  Failed  Outcome\n"
            "Google Pixel 7 (S1)                       50        0       0  done\n"
            "Xiaomi Redmi Note 12 Pro+ 5G ü (S2)        3        0       1  failed\n"
            "S3                                         -        -       -  skipped: offline (reconnect it)\n");
  EXPECT_EQ(fleet_error(all), "2 of 3 device(s) did not finish: S2 (failed), S3 (skipped)");
  EXPECT_EQ(fleet_error({done}), std::nullopt);
  EXPECT_EQ(fleet_block(skipped), "== S3 ==\nSkipped: offline (reconnect it)\n\n");
}

}  // namespace
