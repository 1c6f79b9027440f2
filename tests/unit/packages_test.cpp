// Tests of the package-name rule and the package, device and user listing parsers.
#include "core/adb/packages.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/adb/devices.hpp"
#include "core/log.hpp"
#include "core/sync/discovery.hpp"

using namespace vexa_core;

namespace {

struct Records {
  std::vector<std::string> lines;
  Records() {
    log::set_sink([this](log::Level, std::string_view target,
                         std::string_view msg) { lines.push_back(std::string(target) + " " + std::string(msg)); },
                  log::Level::Info);
  }
  ~Records() { log::set_sink({}, log::Level::Info); }
};

}  // namespace

TEST(PackageName, Rule) {
  const std::pair<const char*, bool> cases[] = {
      {"android", true},
      {"com.android.settings", true},
      {"Com.Example_1.App2_x", true},
      {"a.b", true},
      {"com", false},
      {"Android", false},
      {".com.a", false},
      {"com.a.", false},
      {"com..a", false},
      {"com.1a", false},
      {"com._a", false},
      {"com.my-app", false},
      {"com.a ", false},
      {" com.a", false},
      {"com.caf\xC3\xA9", false},
      {"", false},
      {".", false},
  };
  for (auto [text, valid] : cases) {
    EXPECT_EQ(adb::PackageName::parse(text).has_value(), valid) << text;
  }
  EXPECT_EQ(adb::PackageName::parse("com.a.b")->str(), "com.a.b");
}

TEST(PackageListing, CutsPrefixStripsCarriageReturnsAndSkipsInvalidNames) {
  Records records;
  auto names = adb::parse_package_listing(
      "package:com.a.one\r\n"
      "WARNING:com.not.a.pkg\n"
      "package:com.a.two\r\r\n"
      "package:bad-name\n"
      "pkg\n"
      "package:\n"
      "xxxxxxx\xC3\xA9"
      "com.x\n"
      "PACKAGE:com.a.three\n"
      "package:com.a.four");
  // A line without the exact "package:" prefix is no listing line, whatever follows it.
  EXPECT_EQ(names, (std::vector<std::string>{"com.a.one", "com.a.two", "com.a.four"}));
  EXPECT_EQ(records.lines, (std::vector<std::string>{
                               "vexa_core::adb skipping nonstandard package name: WARNING:com.not.a.pkg",
                               "vexa_core::adb skipping nonstandard package name: bad-name",
                               "vexa_core::adb skipping nonstandard package name: pkg",
                               "vexa_core::adb skipping nonstandard package name: ",
                               "vexa_core::adb skipping nonstandard package name: xxxxxxx\xC3\xA9"
                               "com.x",
                               "vexa_core::adb skipping nonstandard package name: PACKAGE:com.a.three",
                           }));
}

TEST(DeviceListing, SplitsAtFirstTabAndSkipsHeading) {
  Records records;
  auto entries = adb::parse_device_listing(
      "List of devices "
      "attached\r\nSER1\tdevice\r\n127.0.0.1:5555\toffline\nno-tab-line\n\tdevice\nS3\tdevice\textra\n");
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0], (adb::DeviceEntry{"SER1", "device"}));
  EXPECT_EQ(entries[1], (adb::DeviceEntry{"127.0.0.1:5555", "offline"}));
  EXPECT_EQ(entries[2], (adb::DeviceEntry{"S3", "device\textra"}));
  EXPECT_EQ(records.lines, (std::vector<std::string>{"vexa_core::adb There must be 1 tab after serial",
                                                     "vexa_core::adb skipping a device line without serial"}));
  EXPECT_TRUE(adb::parse_device_listing("List of devices attached").empty());
  // A serial is the bytes adb wrote, UTF-8 or not: later calls must name the same device.
  auto raw = adb::parse_device_listing("List of devices attached\nSIM\xFF\xC3\tdevice\n");
  ASSERT_EQ(raw.size(), 1u);
  EXPECT_EQ(raw[0], (adb::DeviceEntry{"SIM\xFF\xC3", "device"}));
}

TEST(UserListing, TakesTheIdOfEveryLine) {
  Records records;
  auto ids = sync::parse_user_listing(
      "Users:\n"
      "\tUserInfo{0:Owner:c13} running\n"
      "\tUserInfo{10:Work profile:1030}\r\n"
      "  UserInfo{11:x}running\n"
      "\tUserInfo{ 15 :space before colon}\n"
      "UserInfo{+12:y}\n"
      "13\n"
      "{14}\n"
      "\tUserInfo{abc:Broken:0}\n"
      "\tUserInfo{70000:Too big:0}\n");
  EXPECT_EQ(ids, (std::vector<std::uint16_t>{0, 10, 11, 12, 13, 14}));
  EXPECT_EQ(records.lines.size(), 3u);
  EXPECT_EQ(records.lines[0], "vexa_core::sync string assumed to be UID numeral");
}
