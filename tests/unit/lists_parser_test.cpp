// Tests of the debloat list parser: accepted forms, every rejection with its place, the built-in copy.
#include <gtest/gtest.h>
#include <simdjson.h>

#include <algorithm>
#include <set>
#include <string>

#include "core/embedded.hpp"
#include "core/vexa_lists/builtin_table.hpp"
#include "core/vexa_lists/parser.hpp"

using namespace vexa_core::vexa_lists;

namespace {

// One complete record object body; tests splice members in or out.
const std::string kBody =
    R"("list":"Oem","description":"d","dependencies":[],"neededBy":[],"labels":[],"removal":"Expert")";
std::string record(const std::string& body = kBody) { return "{" + body + "}"; }
std::string lists_of(const std::string& rec, const std::string& name = "com.a") {
  return "{\"" + name + "\":" + rec + "}";
}

}  // namespace

TEST(ListsParser, ReadsEveryFieldOfARecord) {
  auto parsed = parse_debloat_lists(R"({
    "com.example.app": {
      "list": "Google",
      "description": "Line one\nLine two \u00e9\u2713 \"quoted\" back\\slash",
      "dependencies": ["com.dep.one", "com.dep.two"],
      "neededBy": ["com.needer"],
      "labels": ["label"],
      "removal": "Advanced"
    }
  })");
  ASSERT_TRUE(parsed) << parsed.error();
  ASSERT_EQ(parsed->size(), 1u);
  const Package* p = find_package(*parsed, "com.example.app");
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->list, ListKind::Google);
  EXPECT_EQ(p->description, "Line one\nLine two \xC3\xA9\xE2\x9C\x93 \"quoted\" back\\slash");
  EXPECT_EQ(p->dependencies, (std::vector<std::string>{"com.dep.one", "com.dep.two"}));
  EXPECT_EQ(p->neededBy, (std::vector<std::string>{"com.needer"}));
  EXPECT_EQ(p->labels, (std::vector<std::string>{"label"}));
  EXPECT_EQ(p->removal, Removal::Advanced);
  EXPECT_EQ(find_package(*parsed, "COM.EXAMPLE.APP"), nullptr);  // names are exact
}

TEST(ListsParser, AcceptsEveryAllowedForm) {
  struct Case {
    const char* what;
    std::string text;
    ListKind list;
    Removal removal;
  };
  const Case cases[] = {
      {"plain record", lists_of(record()), ListKind::Oem, Removal::Expert},
      {"surrounding white space, CRLF", "\r\n\t " + lists_of(record()) + " \r\n", ListKind::Oem, Removal::Expert},
      {"members in another order",
       lists_of(R"({"removal":"Unsafe","labels":[],"neededBy":[],"dependencies":[],"description":"","list":"Aosp"})"),
       ListKind::Aosp, Removal::Unsafe},
      {"extra string member", lists_of(record(kBody + R"(,"suggestions":"com.other")")), ListKind::Oem,
       Removal::Expert},
      {"extra members of every kind",
       lists_of(record(R"("leabel":{"a":[1,{"b":null}],"c":-1.5e3},)" + kBody +
                       R"(,"labelid":[true,false,null,"s",0],"n":12)")),
       ListKind::Oem, Removal::Expert},
      // Skipped numbers are judged by their syntax, not by whether they fit a machine number.
      {"extra numbers of any size",
       lists_of(record(kBody + R"(,"big":1e400,"u":18446744073709551616,"i":-9223372036854775809,)"
                               R"("tiny":-1E-400,"z":-0,"f":0.000e+0,"in":[1e999 , 123456789012345678901234567890])")),
       ListKind::Oem, Removal::Expert},
      {"All removal, Unlisted list",
       lists_of(R"({"list":"Unlisted","description":"d","dependencies":[],"neededBy":[],"labels":[],"removal":"All"})"),
       ListKind::Unlisted, Removal::All},
      {"Pending list, Unlisted removal",
       lists_of(
           R"({"list":"Pending","description":"d","dependencies":[],"neededBy":[],"labels":[],"removal":"Unlisted"})"),
       ListKind::Pending, Removal::Unlisted},
      {"enumerations as objects",
       lists_of(
           R"({"list":{"Oem":null},"description":"d","dependencies":[],"neededBy":[],"labels":[],"removal":{"Expert":null}})"),
       ListKind::Oem, Removal::Expert},
      {"record as six-value array", lists_of(R"(["Misc","d",[],[],[],"Recommended"])"), ListKind::Misc,
       Removal::Recommended},
      {"escaped enumeration text",
       lists_of(
           R"({"list":"O\u0065m","description":"d","dependencies":[],"neededBy":[],"labels":[],"removal":"Expe\u0072t"})"),
       ListKind::Oem, Removal::Expert},
      {"escaped key names", lists_of(record(R"("li\u0073t":"Carrier")" + kBody.substr(12))), ListKind::Carrier,
       Removal::Expert},
  };
  for (const auto& c : cases) {
    auto parsed = parse_debloat_lists(c.text);
    ASSERT_TRUE(parsed) << c.what << ": " << parsed.error();
    ASSERT_EQ(parsed->size(), 1u) << c.what;
    const Package& p = parsed->begin()->second;
    EXPECT_EQ(p.list, c.list) << c.what;
    EXPECT_EQ(p.removal, c.removal) << c.what;
  }
}

TEST(ListsParser, EmptyObjectIsAnEmptyMap) {
  auto parsed = parse_debloat_lists("{}");
  ASSERT_TRUE(parsed) << parsed.error();
  EXPECT_TRUE(parsed->empty());
}

TEST(ListsParser, LaterRecordOfTheSameNameReplacesTheEarlier) {
  auto parsed = parse_debloat_lists(
      R"({"com.a":["Oem","first",["x"],[],[],"Expert"],
          "com.b":["Aosp","other",[],[],[],"Unsafe"],
          "com.a":["Misc","second",[],[],[],"Advanced"]})");
  ASSERT_TRUE(parsed) << parsed.error();
  ASSERT_EQ(parsed->size(), 2u);
  const Package* a = find_package(*parsed, "com.a");
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->description, "second");
  EXPECT_EQ(a->list, ListKind::Misc);
  EXPECT_TRUE(a->dependencies.empty());  // nothing of the earlier record survives
}

TEST(ListsParser, RejectsWithTheProblemAndItsPlace) {
  struct Case {
    const char* what;
    std::string text;
    std::string message;  // expected start of the error
    std::string where;    // expected "line L column C"
  };
  const std::string no_labels =
      R"({"list":"Oem","description":"d","dependencies":[],"neededBy":[],"removal":"Expert"})";
  const Case cases[] = {
      // Record members.
      {"missing labels", lists_of(no_labels), "missing field `labels`", "line 1 column 92"},
      {"missing list and removal", lists_of(R"({"description":"d","dependencies":[],"neededBy":[],"labels":[]})"),
       "missing field `list`", "line 1 column 72"},
      {"description twice", lists_of(record(kBody + R"(,"description":"e")")), "duplicate field `description`",
       "line 1 column 105"},
      {"list in lower case", "{\n  \"com.a\": {\n    \"list\": \"oem\"}}", "unknown variant `oem`, expected one of",
       "line 3 column 13"},
      {"list names no list", lists_of(R"({"list":"Vendor"})"), "unknown variant `Vendor`", "line 1 column 18"},
      {"empty enumeration text", lists_of(R"({"removal":""})"), "unknown variant ``", "line 1 column 21"},
      {"enumeration object with a lower-case name", lists_of(R"({"list":{"oem":null}})"), "unknown variant `oem`",
       "line 1 column 19"},
      {"enumeration object with a value", lists_of(R"({"list":{"Oem":1}})"), "invalid type: number, expected null",
       "line 1 column 25"},
      {"enumeration object with two names", lists_of(R"({"list":{"Oem":null,"Aosp":null}})"), "an enumeration object",
       "line 1 column 30"},
      {"empty enumeration object", lists_of(R"({"list":{}})"), "an enumeration object", "line 1 column 18"},
      {"labels null", lists_of(R"({"list":"Oem","description":"d","dependencies":[],"neededBy":[],"labels":null})"),
       "invalid type: null, expected an array of strings", "line 1 column 83"},
      {"description a number", lists_of(R"({"list":"Oem","description":5})"), "invalid type: number, expected a string",
       "line 1 column 38"},
      {"list an array", lists_of(R"({"list":["Oem"]})"), "invalid type: array, expected a string", "line 1 column 18"},
      {"non-string array element", lists_of(R"({"list":"Oem","description":"d","dependencies":["x",1]})"),
       "invalid type: number, expected a string", "line 1 column 62"},
      {"record a string", lists_of(R"("Oem")"), "invalid type: string, expected a package record", "line 1 column 10"},
      // Array form.
      {"five-value array", lists_of(R"(["Oem","d",[],[],[]])"), "invalid length 5, expected a record array of 6",
       "line 1 column 29"},
      {"seven-value array", lists_of(R"(["Oem","d",[],[],[],"Expert",{}])"), "invalid length 7", "line 1 column 41"},
      {"array value of the wrong type", lists_of(R"(["Oem","d",[],[],[],5])"), "invalid type: number",
       "line 1 column 30"},
      // JSON syntax.
      {"comma after the last record member", lists_of(record(kBody + ",")), "trailing comma", "line 1 column 105"},
      {"text after the top-level object", lists_of(record()) + " x", "trailing characters", "line 1 column 107"},
      {"second closing brace", lists_of(record()) + "\n}", "trailing characters", "line 2 column 1"},
      {"error inside an object followed by text", lists_of(R"({"list":5})") + " x",
       "invalid type: number, expected a string", "line 1 column 18"},
      {"top-level array", "[]", "invalid type: array, expected an object", "line 1 column 1"},
      {"top-level null", " null", "invalid type: null, expected an object", "line 1 column 2"},
      {"empty text", "", "EOF while parsing a value", "line 1 column 1"},
      {"only white space", "\n  ", "EOF while parsing a value", "line 2 column 3"},
      {"unclosed object", "{\"com.a\":" + record(), "EOF while parsing an object", "line 1 column 105"},
      {"unclosed string", R"({"com.a":{"description":"x)", "EOF while parsing a string", "line 1 column 27"},
      {"invalid literal in an unknown member", lists_of(R"({"x":tru})"), "invalid literal", "line 1 column 15"},
      {"malformed array in an unknown member", lists_of(R"({"x":[1 2]})"), "invalid JSON structure",
       "line 1 column 18"},
      {"comma after the last array element", lists_of(R"({"x":[1,]})"), "trailing comma", "line 1 column 18"},
      {"leading zero in a number", lists_of(R"({"x":01})"), "invalid number", "line 1 column 15"},
      {"minus without digits", lists_of(R"({"x":-})"), "invalid number", "line 1 column 15"},
      {"leading zero after a minus", lists_of(R"({"x":-01})"), "invalid number", "line 1 column 15"},
      {"point without digits after it", lists_of(R"({"x":[1.]})"), "invalid number", "line 1 column 16"},
      {"exponent without digits", lists_of(R"({"x":1e+})"), "invalid number", "line 1 column 15"},
      {"letters after a huge number", lists_of(R"({"x":1e400x})"), "invalid number", "line 1 column 15"},
      {"deep nesting in an unknown member", lists_of("{\"x\":" + std::string(300, '[') + std::string(300, ']') + "}"),
       "recursion limit exceeded", ""},
      {"missing comma between members", lists_of(R"({"list":"Oem" "x":1})"), "invalid JSON structure",
       "line 1 column 24"},
      {"number as a member name", "{1:2}", "invalid JSON structure", "line 1 column 2"},
      {"bad escape", lists_of(R"({"description":"\x"})"), "invalid escape in string", "line 1 column 25"},
      {"control character in a string", lists_of("{\"description\":\"a\tb\"}"), "control character in string",
       "line 1 column 27"},
      {"invalid UTF-8", lists_of("{\"description\":\"a\xFF\"}"), "invalid UTF-8", "line 1 column 27"},
      // Columns count characters, not bytes.
      {"column after a multi-byte name", "{\"\xC3\xA9\xC3\xA9\":{\"list\":\"x\"}}", "unknown variant `x`",
       "line 1 column 15"},
  };
  for (const auto& c : cases) {
    auto parsed = parse_debloat_lists(c.text);
    ASSERT_FALSE(parsed) << c.what << ": accepted";
    EXPECT_EQ(parsed.error().rfind(c.message, 0), 0u) << c.what << ": " << parsed.error();
    if (!c.where.empty()) {
      const std::string suffix = " at " + c.where;
      EXPECT_TRUE(parsed.error().ends_with(suffix)) << c.what << ": " << parsed.error();
    } else {
      EXPECT_NE(parsed.error().find(" at line "), std::string::npos) << c.what << ": " << parsed.error();
    }
  }
  // A comma after the last top-level member.
  auto parsed = parse_debloat_lists("{\"com.a\":" + record() + ",}");
  ASSERT_FALSE(parsed);
  EXPECT_EQ(parsed.error(), "trailing comma at line 1 column 106");
}

TEST(ListsParser, NoPartialResultAfterGoodRecords) {
  std::string text = "{";
  for (int i = 0; i < 50; ++i) text += "\"com.ok" + std::to_string(i) + "\":" + record() + ",";
  text += "\"com.bad\":" + record(kBody.substr(0, kBody.size() - 19)) + "}";  // without "removal"
  auto parsed = parse_debloat_lists(text);
  ASSERT_FALSE(parsed);
  EXPECT_EQ(parsed.error().rfind("missing field `removal`", 0), 0u) << parsed.error();
}

TEST(ListsParser, LongUnknownValuesAreShortenedInMessages) {
  auto parsed = parse_debloat_lists(lists_of("{\"list\":\"" + std::string(500, 'x') + "\\n\"}"));
  ASSERT_FALSE(parsed);
  EXPECT_LT(parsed.error().size(), 250u) << parsed.error();
  EXPECT_EQ(parsed.error().find('\n'), std::string::npos);
}

TEST(ListsParser, JsonNamesMatchTheEnumerationOrder) {
  EXPECT_EQ(json_name(ListKind::All), "All");
  EXPECT_EQ(json_name(ListKind::Unlisted), "Unlisted");
  EXPECT_EQ(json_name(Removal::Recommended), "Recommended");
  EXPECT_EQ(json_name(Removal::All), "All");
}

// The built-in copy is the loader's last fallback: it must always parse, into one entry per name.
TEST(ListsParser, BuiltInCopyParsesIntoOneEntryPerDistinctName) {
  const std::string_view text = vexa_core::embedded::builtin_lists();
  auto parsed = parse_debloat_lists(text);
  ASSERT_TRUE(parsed) << parsed.error();

  // Count the distinct top-level names with simdjson's DOM reader, independently of the parser.
  simdjson::dom::parser dom;
  simdjson::padded_string padded(text);
  simdjson::dom::object top;
  ASSERT_EQ(dom.parse(padded).get(top), simdjson::SUCCESS);
  std::set<std::string_view> names;
  for (auto member : top) names.insert(member.key);
  EXPECT_EQ(parsed->size(), names.size());
}

// Hostile texts: each is refused with a message and a place, and the verdict is the one of a strict
// JSON reader (simdjson's DOM parser) joined with the list format's rules.
TEST(ListsParser, HostileTextsAreRefusedLikeAStrictJsonReaderRefusesThem) {
  const std::string six = R"("Oem","d",[],[],[],"Expert")";
  struct Case {
    const char* what;
    std::string text;
    std::string message;  // expected start of the error
    std::string where;    // expected "line L column C"
  };
  const Case cases[] = {
      {"mismatched brackets only", "{]", "invalid JSON structure", "line 1 column 2"},
      {"mismatched brackets and space after", "{] \n", "invalid JSON structure", "line 1 column 2"},
      {"last brace of a valid list typed as a bracket", "{\"com.a\":" + record() + "]", "invalid JSON structure",
       "line 1 column 105"},
      {"escaped repeat of a known key", lists_of(R"({"list":"Oem","\u006cist":"Oem"})"), "duplicate field `list`",
       "line 1 column 24"},
      {"escaped repeat in an array-form enumeration object", lists_of(R"({"list":{"Oem":null,"\u004fem":null}})"),
       "an enumeration object", "line 1 column 30"},
      {"member syntax inside a label array", lists_of(R"(["Oem","d",[],[],["x":"y"},"z"],"Expert"])"),
       "invalid JSON structure", "line 1 column 31"},
      {"member syntax inside a record array", lists_of(R"(["Oem":"d"},[],[],[],"Expert"])"), "invalid JSON structure",
       "line 1 column 16"},
      {"member syntax after a description", lists_of(R"({"description":"d":"e"})"), "invalid JSON structure",
       "line 1 column 28"},
      {"member syntax after an enumeration", lists_of("[\"Oem\":1," + six.substr(6) + "]"), "invalid JSON structure",
       "line 1 column 16"},
  };
  for (const auto& c : cases) {
    auto parsed = parse_debloat_lists(c.text);
    ASSERT_FALSE(parsed) << c.what << ": accepted";
    EXPECT_EQ(parsed.error().rfind(c.message, 0), 0u) << c.what << ": " << parsed.error();
    EXPECT_TRUE(parsed.error().ends_with(" at " + c.where)) << c.what << ": " << parsed.error();
  }
}

// Every acceptance agrees with the DOM parser: texts cut short or bent at each place of a small
// valid list are accepted exactly when the DOM parser accepts them (the rules of the format only
// ever refuse more).
TEST(ListsParser, AcceptsNoTextThatTheDomParserRefuses) {
  const std::string valid = "{\"com.a\":[\"Oem\",\"d\\n\",[\"x\"],[],[],\"Expert\"],\"com.b\":" +
                            record(kBody + R"(,"extra":{"k":[1,true,null]})") + "}";
  simdjson::dom::parser dom;
  std::size_t checked = 0;
  for (std::size_t i = 0; i <= valid.size(); ++i) {
    for (const std::string& text :
         {valid.substr(0, i), valid.substr(0, i) + "]" + valid.substr(std::min(valid.size(), i + 1)),
          valid.substr(0, i) + ":" + valid.substr(i), valid.substr(0, i) + "}" + valid.substr(i)}) {
      simdjson::padded_string padded(text);
      simdjson::dom::element root;
      const bool dom_accepts = dom.parse(padded).get(root) == simdjson::SUCCESS;
      auto parsed = parse_debloat_lists(text);
      if (parsed) {
        EXPECT_TRUE(dom_accepts) << text;
      } else {
        EXPECT_NE(parsed.error().find(" at line "), std::string::npos) << text;
      }
      ++checked;
    }
  }
  EXPECT_GT(checked, 0u);
}

// The bytes after a text read in place do not change the verdict or the message.
TEST(ListsParser, PaddingContentDoesNotMatter) {
  const std::string valid = lists_of(record(kBody + R"(,"n":[12,true])"));
  for (std::size_t i = 0; i <= valid.size(); ++i) {
    const std::string text = valid.substr(0, i);
    std::string zeros = text + std::string(kParsePadding, '\0');
    std::string hostile = text;
    while (hostile.size() < text.size() + kParsePadding) hostile += "rue]}\"},1";
    auto a = parse_debloat_lists_in_place(std::string_view(zeros).substr(0, text.size()));
    auto b = parse_debloat_lists_in_place(std::string_view(hostile).substr(0, text.size()));
    ASSERT_EQ(a.has_value(), b.has_value()) << text;
    if (!a) {
      EXPECT_EQ(a.error(), b.error()) << text;
    }
  }
}

// The map is flat storage shared by its copies: a copy outlives the original with every text.
TEST(ListsParser, CopiesOfTheMapKeepTheirTexts) {
  DebloatLists copy;
  {
    auto parsed = parse_debloat_lists(lists_of(R"(["Oem","d\u00e9",["com.x","com.y"],[],[],"Expert"])", "com.\\u0061"));
    ASSERT_TRUE(parsed) << parsed.error();
    copy = *parsed;
  }
  const Package* p = find_package(copy, "com.a");
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->description, "d\xC3\xA9");
  EXPECT_EQ(p->dependencies, (std::vector<std::string>{"com.x", "com.y"}));
  EXPECT_EQ(std::string("[") + p->description + "]", "[d\xC3\xA9]");
}

// The table generated at build time is exactly what the parser makes of the built-in text.
TEST(ListsParser, BuiltInTableIsTheParsedBuiltInText) {
  auto parsed = parse_debloat_lists(vexa_core::embedded::builtin_lists());
  ASSERT_TRUE(parsed) << parsed.error();
  const DebloatLists table = builtin_table();
  ASSERT_EQ(table.size(), parsed->size());
  auto same = [](const Package& a, const Package& b) {
    return a.list == b.list && a.description == b.description && a.dependencies == b.dependencies &&
           a.neededBy == b.neededBy && a.labels == b.labels && a.removal == b.removal;
  };
  for (const auto& [name, package] : *parsed) {
    const Package* found = find_package(table, name);
    ASSERT_NE(found, nullptr) << name;
    EXPECT_TRUE(same(*found, package)) << name;
  }
  EXPECT_EQ(find_package(table, "com.not.listed.anywhere"), nullptr);
}
