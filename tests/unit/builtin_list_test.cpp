// Checks the built-in debloat list: names, duplicates, descriptions, labels, links, rating floors, evidence and the
// rules tying them.
#include <gtest/gtest.h>
#include <simdjson.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "core/adb/packages.hpp"
#include "core/vexa_lists/parser.hpp"

namespace {

using namespace vexa_core;

// Reads the whole asset in binary mode. A file that cannot be opened yields an empty string rather
// than an error, which is why several tests first assert that something was read.
std::string asset_text(const std::string& file) {
  std::ifstream in(std::string(VEXA_SOURCE_DIR) + "/resources/assets/" + file, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::string builtin_text() { return asset_text("vexa_lists.json"); }

// Parsed once, on the first call, and shared by every test. A parse failure yields an empty list
// instead of aborting, so the ASSERT_FALSE(empty) guards below stop dependent tests, and
// ParsesAndEveryEntryIsSound reports the parse error itself.
const vexa_lists::DebloatLists& builtin() {
  static const vexa_lists::DebloatLists lists = [] {
    auto parsed = vexa_lists::parse_debloat_lists(builtin_text());
    return parsed ? *parsed : vexa_lists::DebloatLists{};
  }();
  return lists;
}

// getline strips only '\n'. A file with CRLF endings would leave '\r' at the end of each line's
// last field.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Always returns at least one field, keeping empty ones. For example "a\t\tb" gives {"a", "",
// "b"}, a trailing tab adds a final "", and an empty line gives {""}.
std::vector<std::string> split_tabs(const std::string& line) {
  std::vector<std::string> fields;
  std::size_t pos = 0;
  while (true) {
    auto tab = line.find('\t', pos);
    fields.push_back(line.substr(pos, tab == std::string::npos ? std::string::npos : tab - pos));
    if (tab == std::string::npos) return fields;
    pos = tab + 1;
  }
}

// A failure message naming every offender (the first 200, then a count), so one run shows them all.
std::string named(const std::vector<std::string>& offenders) {
  // Each offender goes on its own line, indented by two spaces. With 250 offenders, 200 are shown
  // and then "... and 50 more"; no offenders gives "".
  std::string out;
  std::size_t shown = 0;
  for (const auto& o : offenders) {
    if (shown == 200) {
      out += "\n  ... and " + std::to_string(offenders.size() - shown) + " more";
      break;
    }
    out += "\n  " + o;
    ++shown;
  }
  return out;
}

// Ratings are compared by the enum's underlying values, so the floor check depends on the order in
// which Removal declares them.
int rank(vexa_lists::Removal r) { return static_cast<int>(r); }

// The label vocabulary: label -> lowest rating allowed (Recommended when the label sets no floor).
std::map<std::string, vexa_lists::Removal> vocabulary() {
  // Lines without exactly three fields are skipped. A floor of "-" or any unrecognised word keeps
  // Recommended, and a repeated label keeps its first floor because emplace does not overwrite.
  std::map<std::string, vexa_lists::Removal> labels;
  for (const auto& line : lines_of(asset_text("vexa_lists_labels.txt"))) {
    if (line.empty() || line.front() == '#') continue;
    auto fields = split_tabs(line);
    if (fields.size() != 3) continue;  // reported by LabelFileIsWellFormed
    auto floor = vexa_lists::Removal::Recommended;
    for (auto r : {vexa_lists::Removal::Advanced, vexa_lists::Removal::Expert, vexa_lists::Removal::Unsafe})
      if (fields[1] == vexa_lists::json_name(r)) floor = r;
    labels.emplace(fields[0], floor);
  }
  return labels;
}

// The list's own iteration order is not relied on; sorting keeps failure messages stable between
// runs.
std::vector<std::string> sorted_names() {
  std::vector<std::string> names;
  for (const auto& [name, pkg] : builtin()) names.push_back(name);
  std::sort(names.begin(), names.end());
  return names;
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
  // Equal counts confirm that every distinct key in the file produced exactly one parsed entry.
  EXPECT_EQ(seen.size(), parsed->size());

  std::vector<std::string> bad_names, empty, safe_claims;
  for (const auto& [name, pkg] : *parsed) {
    if (!adb::PackageName::is_valid(name)) bad_names.push_back(name);
    if (pkg.description.empty()) empty.push_back(name);
    // "Safe to remove" is the Recommended rating's promise; any other rating contradicts it.
    std::string lower = pkg.description;
    // Lowercasing catches "Safe to remove" in any capitalisation.
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    if (pkg.removal != vexa_lists::Removal::Recommended && lower.find("safe to remove") != std::string::npos)
      safe_claims.push_back(name);
  }
  std::sort(bad_names.begin(), bad_names.end());
  std::sort(empty.begin(), empty.end());
  std::sort(safe_claims.begin(), safe_claims.end());
  EXPECT_TRUE(bad_names.empty()) << "names that break the package-name rule:" << named(bad_names);
  EXPECT_TRUE(empty.empty()) << "empty descriptions:" << named(empty);
  EXPECT_TRUE(safe_claims.empty()) << "'safe to remove' on an entry not rated Recommended:" << named(safe_claims);
}

TEST(BuiltinList, LabelFileIsWellFormed) {
  std::vector<std::string> bad;
  std::set<std::string> seen;
  for (const auto& line : lines_of(asset_text("vexa_lists_labels.txt"))) {
    if (line.empty() || line.front() == '#') continue;
    auto fields = split_tabs(line);
    // Because floor_ok requires three fields and is tested first in the condition below, fields[2]
    // is read only when it exists. fields[0] is always present, since split_tabs returns at least
    // one field.
    bool floor_ok = fields.size() == 3 &&
                    (fields[1] == "-" || fields[1] == "Advanced" || fields[1] == "Expert" || fields[1] == "Unsafe");
    // A label may hold only lowercase ASCII letters, digits and hyphens, and must not be empty.
    bool label_ok = !fields[0].empty() && std::all_of(fields[0].begin(), fields[0].end(), [](char c) {
      return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
    });
    // The duplicate check runs last, so only well-formed lines are entered into seen, and a
    // repeated label reports its second line.
    if (!floor_ok || !label_ok || fields[2].empty() || !seen.insert(fields[0]).second) bad.push_back(line);
  }
  // Guards against a missing or empty file passing vacuously.
  EXPECT_FALSE(seen.empty()) << "no labels read from vexa_lists_labels.txt";
  EXPECT_TRUE(bad.empty()) << "label lines that are not 'label<TAB>floor<TAB>meaning' or repeat a label:" << named(bad);
}

TEST(BuiltinList, LabelsComeFromTheVocabulary) {
  const auto labels = vocabulary();
  ASSERT_FALSE(labels.empty());
  std::vector<std::string> unknown, too_many;
  for (const auto& name : sorted_names()) {
    // Dereferenced without a null check because every name comes from the list itself.
    const auto& pkg = *vexa_lists::find_package(builtin(), name);
    std::set<std::string> distinct(pkg.labels.begin(), pkg.labels.end());
    // At most three labels per entry, none of them repeated.
    if (pkg.labels.size() > 3 || distinct.size() != pkg.labels.size()) too_many.push_back(name);
    for (const auto& label : pkg.labels)
      if (!labels.contains(label)) unknown.push_back(name + " (" + label + ")");
  }
  EXPECT_TRUE(unknown.empty()) << "labels outside vexa_lists_labels.txt:" << named(unknown);
  EXPECT_TRUE(too_many.empty()) << "more than three labels, or one label twice:" << named(too_many);
}

TEST(BuiltinList, LinksAreSymmetric) {
  const auto& lists = builtin();
  ASSERT_FALSE(lists.empty());
  std::vector<std::string> dangling, one_sided;
  // Links must mirror each other: if A lists B in dependencies, B must list A in neededBy, and the
  // reverse. A link to an absent name is reported as dangling, not as one-sided.
  for (const auto& name : sorted_names()) {
    const auto& pkg = *vexa_lists::find_package(lists, name);
    for (const auto& dep : pkg.dependencies) {
      const auto* other = vexa_lists::find_package(lists, dep);
      if (other == nullptr)
        dangling.push_back(name + " -> " + dep);
      else if (std::find(other->neededBy.begin(), other->neededBy.end(), name) == other->neededBy.end())
        one_sided.push_back(name + " -> " + dep + " (missing in neededBy of " + dep + ")");
    }
    for (const auto& user : pkg.neededBy) {
      const auto* other = vexa_lists::find_package(lists, user);
      if (other == nullptr)
        dangling.push_back(name + " <- " + user);
      else if (std::find(other->dependencies.begin(), other->dependencies.end(), name) == other->dependencies.end())
        one_sided.push_back(name + " <- " + user + " (missing in dependencies of " + user + ")");
    }
  }
  EXPECT_TRUE(dangling.empty()) << "links to names the list does not hold:" << named(dangling);
  EXPECT_TRUE(one_sided.empty()) << "one-sided links:" << named(one_sided);
}

TEST(BuiltinList, RoleLabelsKeepTheirRatingFloor) {
  const auto labels = vocabulary();
  ASSERT_FALSE(labels.empty());
  std::vector<std::string> below;
  for (const auto& name : sorted_names()) {
    const auto& pkg = *vexa_lists::find_package(builtin(), name);
    for (const auto& label : pkg.labels) {
      auto it = labels.find(label);
      // Labels missing from the vocabulary are skipped here; LabelsComeFromTheVocabulary reports
      // them.
      if (it != labels.end() && rank(pkg.removal) < rank(it->second))
        below.push_back(name + " (" + label + ": " + std::string(vexa_lists::json_name(pkg.removal)) + ", at least " +
                        std::string(vexa_lists::json_name(it->second)) + ")");
    }
  }
  EXPECT_TRUE(below.empty()) << "entries rated below the floor of their label:" << named(below);
}

TEST(BuiltinList, CorePackagesAreUnsafe) {
  const auto& lists = builtin();
  ASSERT_FALSE(lists.empty());
  std::vector<std::string> missing, not_unsafe;
  // Each name must be present, rated Unsafe and carry the "core" label; failing either of the last
  // two reports it as not_unsafe.
  for (const char* name :
       {"android", "com.android.systemui", "com.android.phone", "com.android.settings",
        "com.android.providers.settings", "com.android.providers.telephony", "com.android.shell",
        "com.android.packageinstaller", "com.google.android.packageinstaller", "com.android.permissioncontroller",
        "com.google.android.permissioncontroller", "com.android.server.telecom", "com.android.networkstack"}) {
    const auto* pkg = vexa_lists::find_package(lists, name);
    if (pkg == nullptr)
      missing.push_back(name);
    else if (pkg->removal != vexa_lists::Removal::Unsafe ||
             std::find(pkg->labels.begin(), pkg->labels.end(), "core") == pkg->labels.end())
      not_unsafe.push_back(name);
  }
  EXPECT_TRUE(missing.empty()) << "core packages missing from the list:" << named(missing);
  EXPECT_TRUE(not_unsafe.empty()) << "core packages not rated Unsafe with the core label:" << named(not_unsafe);
}

// Evidence lines: "<package>\t<kind>\t<where>", sorted by name; '#' lines are comments.
struct Evidence {
  std::map<std::string, int> count;                                 // lines per named package
  std::map<std::string, std::pair<std::string, std::string>> line;  // package -> (kind, where) of its first line
  // Offending lines or names, one vector per failure kind, each reported by its own expectation.
  std::vector<std::string> malformed, unknown, repeated, unsorted;
};

// Space, every control byte below it and DEL count as forbidden; bytes from 0x80 up pass.
bool has_space_or_control(const std::string& s) {
  return std::any_of(s.begin(), s.end(), [](unsigned char c) { return c <= ' ' || c == 0x7f; });
}

std::string lower_case(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

bool well_formed_where(const std::string& kind, const std::string& where) {
  if (where.empty() || where.front() == ' ' || where.back() == ' ') return false;
  if (kind == "ungrounded") return true;  // a short reason in words
  if (has_space_or_control(where)) return false;
  if (kind == "apk" && !lower_case(where).ends_with(".apk")) return false;  // the apk the name was read from
  if (where.starts_with("https://")) return where.size() > 8 && where[8] != '/';
  if (!where.starts_with("github:")) return false;
  // github:<owner>/<repo>/<path inside repo>: three non-empty parts at least.
  auto rest = where.substr(7);
  auto a = rest.find('/');
  if (a == std::string::npos || a == 0) return false;
  auto b = rest.find('/', a + 1);
  return b != std::string::npos && b > a + 1 && b + 1 < rest.size();
}

Evidence read_evidence() {
  // apk: the package name was read from the cited apk itself (aapt dump badging).
  static const std::set<std::string> kinds = {"aosp",        "vendor-source", "firmware",  "apk",
                                              "device-tree", "store",         "ungrounded"};
  Evidence ev;
  std::string previous;
  // Counts every line, comments included, so each message cites the line's real place in the file.
  int number = 0;
  for (const auto& line : lines_of(asset_text("vexa_lists_evidence.tsv"))) {
    ++number;
    if (!line.empty() && line.front() == '#') continue;
    auto fields = split_tabs(line);
    const std::string where = "line " + std::to_string(number) + ": " + line;
    // A blank line splits into one field and is reported as malformed; malformed lines take no
    // part in the order, unknown or repeat checks.
    if (fields.size() != 3 || !adb::PackageName::is_valid(fields[0]) || !kinds.contains(fields[1]) ||
        !well_formed_where(fields[1], fields[2])) {
      ev.malformed.push_back(where);
      continue;
    }
    // The order check is a byte-wise string comparison against the last well-formed line.
    if (!previous.empty() && fields[0] < previous) ev.unsorted.push_back(where);
    previous = fields[0];
    if (vexa_lists::find_package(builtin(), fields[0]) == nullptr) ev.unknown.push_back(fields[0]);
    // A name is added to repeated only at its second line, so a third line adds nothing more.
    if (++ev.count[fields[0]] == 2) ev.repeated.push_back(fields[0]);
    // emplace keeps the first line's kind and place when a name repeats.
    ev.line.emplace(fields[0], std::make_pair(fields[1], fields[2]));
  }
  return ev;
}

TEST(BuiltinList, EvidenceLinesAreWellFormed) {
  ASSERT_FALSE(builtin().empty());
  const Evidence ev = read_evidence();
  EXPECT_TRUE(ev.malformed.empty())
      << "evidence lines that are not '<package>\\t<kind>\\t<where>' with a known kind and a github:owner/repo/path "
         "or https:// source:"
      << named(ev.malformed);
  EXPECT_TRUE(ev.unknown.empty()) << "evidence for names the list does not hold:" << named(ev.unknown);
  EXPECT_TRUE(ev.repeated.empty()) << "names with more than one evidence line:" << named(ev.repeated);
  EXPECT_TRUE(ev.unsorted.empty()) << "evidence lines out of name order:" << named(ev.unsorted);
}

TEST(BuiltinList, EveryEntryHasEvidence) {
  ASSERT_FALSE(builtin().empty());
  const Evidence ev = read_evidence();
  std::vector<std::string> missing;
  // One line per entry is enough; EvidenceLinesAreWellFormed rejects extra ones.
  for (const auto& name : sorted_names())
    if (!ev.count.contains(name)) missing.push_back(name);
  EXPECT_TRUE(missing.empty()) << missing.size() << " of " << builtin().size()
                               << " entries have no line in vexa_lists_evidence.tsv:" << named(missing);
}

// A folder or a package file cited under any kind but apk shows only a name, not the package inside; apk (the
// name read from the apk), store (a page naming the package) and text files naming it do. Ungrounded shows
// nothing and is not judged here.
bool rests_on_a_name(const std::string& kind, const std::string& where) {
  if (kind == "apk" || kind == "store" || kind == "ungrounded") return false;
  std::string path = lower_case(where.substr(0, where.find_first_of("?#")));
  if (path.ends_with('/')) return true;
  for (const char* suffix : {".apk", ".apex", ".jar", ".odex", ".vdex", ".oat", ".so", ".zip", ".img"})
    if (path.ends_with(suffix)) return true;
  return false;
}

// What the rules tying a rating or description to the entry's role and evidence look at.
struct EntryFacts {
  vexa_lists::Removal removal;
  std::string description;
  std::vector<std::string> labels;
  std::string kind, where;  // its evidence line
};

// Why an entry breaks those rules; empty when it keeps them.
std::vector<std::string> rule_problems(const EntryFacts& e) {
  std::vector<std::string> problems;
  // Removing a vault loses what it holds; the description must warn in words the user can search for.
  if (std::find(e.labels.begin(), e.labels.end(), "vault") != e.labels.end() &&
      lower_case(e.description).find("unreachable") == std::string::npos)
    problems.push_back("a vault whose description does not say its data becomes unreachable");
  // Only Recommended is restricted; the same evidence under Advanced passes, as the last rule case
  // shows.
  if (e.removal == vexa_lists::Removal::Recommended && rests_on_a_name(e.kind, e.where))
    problems.push_back("Recommended on a folder or file name only (" + e.kind + " " + e.where + ")");
  return problems;
}

TEST(BuiltinList, RatingsAndDescriptionsBearTheirRoleAndEvidence) {
  ASSERT_FALSE(builtin().empty());
  const Evidence ev = read_evidence();
  std::vector<std::string> broken;
  for (const auto& name : sorted_names()) {
    const auto& pkg = *vexa_lists::find_package(builtin(), name);
    // An entry with no evidence line keeps an empty kind and place, and so never fails the
    // name-only rule here; EveryEntryHasEvidence reports it.
    EntryFacts facts{pkg.removal, std::string(pkg.description), {}, {}, {}};
    for (const auto& label : pkg.labels) facts.labels.emplace_back(label);
    if (auto it = ev.line.find(name); it != ev.line.end()) std::tie(facts.kind, facts.where) = it->second;
    for (const auto& problem : rule_problems(facts)) broken.push_back(name + ": " + problem);
  }
  EXPECT_TRUE(broken.empty()) << "entries whose role or evidence does not bear their rating or description:"
                              << named(broken);
}

TEST(BuiltinListRules, EachRuleRefusesABadEntry) {
  using vexa_lists::Removal;
  // A folder-style citation; appending app/G/ ends in '/', which rests_on_a_name treats as a
  // folder.
  const std::string dump = "github:someone/some_dump/system/";
  struct Case {
    EntryFacts facts;
    const char* refused;  // a part of the reason, or nullptr when the entry is sound
  };
  // Each refused case must yield exactly one problem containing the given fragment, which shows
  // the two rules never fire together by accident.
  const std::vector<Case> cases = {
      {{Removal::Expert, "A vault. Its files are lost.", {"vault"}, "apk", dump + "app/V/V.apk"}, "unreachable"},
      {{Removal::Expert, "A vault; its files become UNREACHABLE.", {"vault"}, "apk", dump + "app/V/V.apk"}, nullptr},
      {{Removal::Recommended, "A game.", {"games"}, "firmware", dump + "app/G/G.apk"}, "file name only"},
      {{Removal::Recommended, "A game.", {}, "firmware", dump + "app/G/"}, "file name only"},
      {{Removal::Recommended, "A game.", {}, "aosp", dump + "framework/g.jar"}, "file name only"},
      {{Removal::Recommended, "A game.", {}, "firmware", "https://e.org/app/G/G.APK"}, "file name only"},
      {{Removal::Recommended, "A game.", {}, "apk", dump + "app/G/G.apk"}, nullptr},
      {{Removal::Recommended, "A game.", {}, "firmware", dump + "etc/permissions/g.xml"}, nullptr},
      {{Removal::Recommended, "A game.", {}, "firmware", dump + "etc/prebuildapplist_0101"}, nullptr},
      {{Removal::Recommended, "A game.", {}, "store", "https://e.org/details?id=g.apk"}, nullptr},
      {{Removal::Advanced, "A game.", {}, "firmware", dump + "app/G/G.apk"}, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.facts.kind + " " + c.facts.where + " / " + c.facts.description);
    const auto problems = rule_problems(c.facts);
    if (c.refused == nullptr) {
      EXPECT_TRUE(problems.empty()) << named(problems);
    } else {
      // ASSERT rather than EXPECT, so front() is never called on an empty vector.
      ASSERT_EQ(problems.size(), 1u) << named(problems);
      EXPECT_NE(problems.front().find(c.refused), std::string::npos) << problems.front();
    }
  }
  EXPECT_TRUE(well_formed_where("apk", dump + "app/G/G.apk"));
  // Under the apk kind the place must end in .apk, whatever else is well formed.
  EXPECT_FALSE(well_formed_where("apk", dump + "etc/permissions/g.xml"));
}

}  // namespace
