// Checks the built-in debloat list: names, duplicates, descriptions, related names and core ratings.
#include <gtest/gtest.h>
#include <simdjson.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "core/adb/packages.hpp"
#include "core/vexa_lists/parser.hpp"

namespace {

using namespace vexa_core;

std::string builtin_text() {
  std::ifstream in(std::string(VEXA_SOURCE_DIR) + "/resources/assets/vexa_lists.json", std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

TEST(BuiltinList, ParsesAndEveryEntryIsSound) {
  const std::string text = builtin_text();
  auto parsed = vexa_lists::parse_debloat_lists(text);
  ASSERT_TRUE(parsed.has_value()) << parsed.error();

  // The parser lets a later record replace an earlier one; in our own file a name must occur once.
  simdjson::dom::parser parser;
  simdjson::dom::object top = parser.parse(text).get_object();
  std::set<std::string> seen;
  for (auto field : top) {
    std::string name(field.key);
    EXPECT_TRUE(seen.insert(name).second) << "name occurs twice: " << name;
  }
  EXPECT_EQ(seen.size(), parsed->size());

  for (const auto& [name, pkg] : *parsed) {
    EXPECT_TRUE(adb::PackageName::is_valid(name)) << "name breaks the rule: " << name;
    EXPECT_FALSE(pkg.description.empty()) << "empty description: " << name;
    for (const auto& dep : pkg.dependencies) EXPECT_TRUE(adb::PackageName::is_valid(dep)) << name << " -> " << dep;
    for (const auto& dep : pkg.neededBy) EXPECT_TRUE(adb::PackageName::is_valid(dep)) << name << " <- " << dep;
  }
}

TEST(BuiltinList, CorePackagesAreUnsafe) {
  auto parsed = vexa_lists::parse_debloat_lists(builtin_text());
  ASSERT_TRUE(parsed.has_value());
  for (const char* name :
       {"android", "com.android.systemui", "com.android.phone", "com.android.settings",
        "com.android.providers.settings", "com.android.providers.telephony", "com.android.shell",
        "com.android.packageinstaller", "com.google.android.packageinstaller", "com.android.permissioncontroller",
        "com.google.android.permissioncontroller", "com.android.server.telecom", "com.android.networkstack"}) {
    const auto* pkg = vexa_lists::find_package(*parsed, name);
    ASSERT_NE(pkg, nullptr) << "missing core package " << name;
    EXPECT_EQ(pkg->removal, vexa_lists::Removal::Unsafe) << name;
  }
}

}  // namespace
