// Tests of the manual page generator: roff escaping, only man(7) requests, and the whole grammar on the page.
#include "cli/manpage.hpp"

#include <gtest/gtest.h>

#include <CLI/CLI.hpp>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "cli/grammar.hpp"

namespace {

using namespace vexa_cli;

const std::string& page() {
  static const std::string p = man_page("2024-05-01");
  return p;
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The lines of one section, from its .SH line to the next.
std::string section(const std::string& name) {
  const std::string head = ".SH " + name + "\n";
  auto start = page().find(head);
  if (start == std::string::npos) return {};
  start += head.size();
  auto end = page().find("\n.SH ", start);
  return page().substr(start, end == std::string::npos ? std::string::npos : end + 1 - start);
}

std::string b(const std::string& text) { return "\\fB" + roff_escape(text) + "\\fR"; }
std::string i(const std::string& text) { return "\\fI" + roff_escape(text) + "\\fR"; }

TEST(ManPage, RoffEscapeKeepsTextFromBecomingMarkup) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"plain text, 0 to 9", "plain text, 0 to 9"},
      {"--dry-run", "\\-\\-dry\\-run"},
      {".TH not a request", "\\&.TH not a request"},
      {"'br not a request", "\\&'br not a request"},
      {"first\n.SH second", "first\n\\&.SH second"},
      {"end.of sentence's dot", "end.of sentence's dot"},
      {"C:\\fB\\path", "C:\\efB\\epath"},
      {"say \"hi\"", "say \\(dqhi\\(dq"},
      {"tab\there", "tab here"},
      {"caf\xC3\xA9 \xE2\x9C\x93 \xF0\x9F\x93\xB1", "caf\\[u00E9] \\[u2713] \\[u1F4F1]"},
      {"bad \xFF byte", "bad \\[uFFFD] byte"},
  };
  for (const auto& c : cases) EXPECT_EQ(roff_escape(c.in), c.out) << c.in;
}

TEST(ManPage, UsesOnlyManMacrosAndNoStrayText) {
  // What man(7) documents; anything else at a line start means text slipped through unescaped.
  const std::set<std::string> allowed = {".TH", ".SH", ".SS", ".TP", ".PP", ".RS", ".RE", ".HP",
                                         ".PD", ".B",  ".I",  ".BR", ".IR", ".RB", ".br", ".\\\""};
  for (const auto& line : lines_of(page())) {
    ASSERT_FALSE(line.empty()) << "a blank line is a paragraph break outside the macros";
    if (line[0] != '.' && line[0] != '\'') continue;
    EXPECT_TRUE(allowed.contains(line.substr(0, line.find(' ')))) << line;
  }
  EXPECT_EQ(page().rfind(".\\\" ", 0), 0u);
  EXPECT_NE(page().find("\n.TH VEXA 1 \"2024\\-05\\-01\" \"vexa " + std::string(kVersion) + "\""), std::string::npos);
}

TEST(ManPage, HasTheSectionsInOrder) {
  const char* order[] = {"NAME",        "SYNOPSIS",    "DESCRIPTION", "COMMANDS", "OPTIONS",
                         "EXIT STATUS", "ENVIRONMENT", "FILES",       "EXAMPLES"};
  std::size_t last = 0;
  for (const char* name : order) {
    const auto at = page().find("\n.SH " + std::string(name) + "\n");
    ASSERT_NE(at, std::string::npos) << name;
    EXPECT_GT(at, last) << name;
    last = at;
  }
  EXPECT_EQ(section("NAME").rfind("vexa \\- ", 0), 0u) << "whatis needs 'name \\- description'";
}

TEST(ManPage, CarriesEveryCommandArgumentAndValueOfTheGrammar) {
  const std::string synopsis = section("SYNOPSIS");
  const std::string commands = section("COMMANDS");
  const std::string options = section("OPTIONS");
  for (const auto& cmd : grammar()) {
    const std::string name(cmd.name);
    SCOPED_TRACE(name);
    EXPECT_NE(synopsis.find(b("vexa " + name)), std::string::npos);
    std::string tag = b(name);
    if (!cmd.alias.empty()) tag += ", " + b(std::string(cmd.alias));
    EXPECT_NE(commands.find(".TP\n" + tag + "\n" + roff_escape(cmd.about) + "\n"), std::string::npos);
    for (const auto& a : cmd.args) {
      SCOPED_TRACE(std::string(a.id));
      const std::string& where = a.positional() ? commands : options;
      std::vector<std::string> expected = {roff_escape(a.help)};
      if (a.kind != ArgKind::Flag) expected.push_back(i(std::string(a.value_name)));
      if (!a.short_name.empty()) expected.push_back(b("-" + std::string(a.short_name)));
      if (!a.long_name.empty()) expected.push_back(b("--" + std::string(a.long_name)));
      for (const auto& v : a.choices)
        expected.push_back(v.help.empty() ? b(std::string(v.value))
                                          : b(std::string(v.value)) + "\n" + roff_escape(v.help));
      for (const auto& text : expected) EXPECT_NE(where.find(text), std::string::npos) << text;
    }
  }
  EXPECT_NE(commands.find(b(std::string(kHelpCommand)) + "\n" + roff_escape(kHelpAbout)), std::string::npos);
  for (const char* flag : {"-h", "--help", "-V", "--version"}) EXPECT_NE(options.find(b(flag)), std::string::npos);
}

TEST(ManPage, EveryExampleIsAcceptedByTheParser) {
  const auto examples = lines_of(section("EXAMPLES"));
  int checked = 0;
  for (const auto& line : examples) {
    if (line.rfind(".B vexa ", 0) != 0) continue;
    std::string text = line.substr(3);
    for (auto at = text.find("\\-"); at != std::string::npos; at = text.find("\\-")) text.erase(at, 1);
    std::vector<std::string> words;
    std::istringstream in(text);
    for (std::string w; in >> w && w != ">";) words.push_back(w);
    words.erase(words.begin());  // the program name
    std::vector<std::string> reversed(words.rbegin(), words.rend());
    auto parser = build_parser();
    EXPECT_NO_THROW(parser->parse(reversed)) << text;
    ++checked;
  }
  EXPECT_GE(checked, 5);
}

}  // namespace
