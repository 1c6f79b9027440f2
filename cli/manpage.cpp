// The vexa(1) manual page: commands and options read from the grammar, plus the fixed sections.
#include "cli/manpage.hpp"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "cli/grammar.hpp"
#include "core/utils/text.hpp"

namespace vexa_cli {
namespace {

// Decodes one character of valid UTF-8 at `i` and advances past it.
char32_t next_code_point(std::string_view s, std::size_t& i) {
  const auto lead = static_cast<unsigned char>(s[i]);
  int extra = lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : lead >= 0xC0 ? 1 : 0;
  char32_t cp = extra == 0 ? lead : lead & (0x3F >> extra);
  ++i;
  for (; extra > 0 && i < s.size(); --extra, ++i) cp = (cp << 6) | (static_cast<unsigned char>(s[i]) & 0x3F);
  return cp;
}

std::string bold(std::string_view text) { return "\\fB" + roff_escape(text) + "\\fR"; }
std::string italic(std::string_view text) { return "\\fI" + roff_escape(text) + "\\fR"; }

// A macro argument in double quotes; roff_escape already turned every '"' into \(dq.
std::string macro_arg(std::string_view text) { return "\"" + roff_escape(text) + "\""; }

std::string dashed(std::string_view short_name, std::string_view long_name) {
  return short_name.empty() ? "--" + std::string(long_name) : "-" + std::string(short_name);
}

// "-d, --device DEVICE" in the page's fonts.
std::string option_forms(std::string_view short_name, std::string_view long_name, std::string_view value_name) {
  std::string forms;
  if (!short_name.empty()) forms += bold("-" + std::string(short_name));
  if (!long_name.empty()) {
    if (!forms.empty()) forms += ", ";
    forms += bold("--" + std::string(long_name));
  }
  if (!value_name.empty()) forms += " " + italic(value_name);
  return forms;
}

// One word group of a synopsis line: "[-d DEVICE]", "[--dry-run]", "PACKAGE", "[PACKAGES...]". The
// unbreakable space keeps an option and its value on one output line.
std::string synopsis_item(const ArgSpec& a) {
  std::string item;
  if (a.positional()) {
    item = italic(a.value_name);
    if (a.many) item += "...";
  } else {
    item = bold(dashed(a.short_name, a.long_name));
    if (a.kind != ArgKind::Flag) item += "\\ " + italic(a.value_name);
  }
  return a.required ? item : "[" + item + "]";
}

// The help text of an argument, then `note` (roff, may be empty), then what the argument accepts, as
// the body of a tagged paragraph. A described value set comes last: text after its nested list
// would fall back to the outer indent.
std::string argument_body(const ArgSpec& a, std::string_view note = {}) {
  std::string s = roff_escape(a.help) + "\n";
  if (!note.empty()) s += ".br\n" + std::string(note) + "\n";
  bool described = false;
  for (const auto& c : a.choices) described = described || !c.help.empty();
  if (described) {
    std::size_t width = 0;
    for (const auto& c : a.choices) width = std::max(width, c.value.size());
    s += ".br\nPossible values:\n.RS\n.PD 0\n";
    for (const auto& c : a.choices) {
      s += ".TP " + std::to_string(width + 2) + "n\n" + bold(c.value) + "\n";
      s += c.help.empty() ? std::string(".br\n") : roff_escape(c.help) + "\n";
    }
    s += ".PD\n.RE\n";
  } else if (!a.choices.empty()) {
    s += ".br\nPossible values: ";
    for (std::size_t i = 0; i < a.choices.size(); ++i) s += (i == 0 ? "" : ", ") + bold(a.choices[i].value);
    s += ".\n";
  } else if (a.kind == ArgKind::User) {
    s += ".br\nA number from 0 to " + std::to_string(std::numeric_limits<std::uint16_t>::max()) + ".\n";
  } else if (a.kind == ArgKind::Count) {
    s += ".br\nA number from 1 to " + std::to_string(kMaxCount) + ".\n";
  }
  return s;
}

// An option of the grammar with the commands that accept it; options defined alike are listed once.
struct SharedOption {
  const ArgSpec* arg;
  std::vector<std::string_view> commands;
};

bool same_option(const ArgSpec& a, const ArgSpec& b) {
  if (a.short_name != b.short_name || a.long_name != b.long_name || a.value_name != b.value_name || a.kind != b.kind ||
      a.help != b.help || a.choices.size() != b.choices.size())
    return false;
  for (std::size_t i = 0; i < a.choices.size(); ++i)
    if (a.choices[i].value != b.choices[i].value || a.choices[i].help != b.choices[i].help) return false;
  return true;
}

std::vector<SharedOption> shared_options() {
  std::vector<SharedOption> options;
  for (const auto& cmd : grammar()) {
    for (const auto& a : cmd.args) {
      if (a.positional()) continue;
      SharedOption* found = nullptr;
      for (auto& o : options)
        if (same_option(*o.arg, a)) found = &o;
      if (found == nullptr) found = &options.emplace_back(SharedOption{&a, {}});
      found->commands.push_back(cmd.name);
    }
  }
  return options;
}

std::string header(std::string_view date) {
  std::string s = ".\\\" vexa(1), generated from the command grammar by vexa-gen: edit the generator, not this file.\n";
  s += ".TH VEXA 1 " + macro_arg(date) + " " + macro_arg(std::string(kProgramName) + " " + std::string(kVersion)) +
       " \"User Commands\"\n";
  s += ".SH NAME\n";
  s += "vexa \\- list, uninstall, disable and restore the system packages of Android devices\n";
  return s;
}

std::string synopsis(const CLI::App& parser) {
  std::string s = ".SH SYNOPSIS\n.PD 0\n";
  auto line = [&](const std::string& text) { s += ".HP 4n\n" + text + "\n"; };
  for (const auto& cmd : grammar()) {
    std::string text = bold(std::string(kProgramName) + " " + std::string(cmd.name));
    for (const auto& a : cmd.args) text += " " + synopsis_item(a);
    line(text);
  }
  const CLI::App& help = *parser.get_subcommand(std::string(kHelpCommand));
  std::string text = bold(std::string(kProgramName) + " " + std::string(kHelpCommand));
  for (const CLI::Option* o : help.get_options())
    if (o->get_positional()) text += " [" + italic(o->get_type_name()) + "]";
  line(text);
  std::string flags;
  for (const CLI::Option* flag : {parser.get_help_ptr(), parser.get_version_ptr()}) {
    if (flag == nullptr) continue;
    for (const auto& n : flag->get_snames()) flags += (flags.empty() ? "" : " | ") + bold("-" + n);
    for (const auto& n : flag->get_lnames()) flags += (flags.empty() ? "" : " | ") + bold("--" + n);
  }
  line(bold(kProgramName) + " {" + flags + "}");
  s += ".PD\n";
  return s;
}

constexpr std::string_view kDescription = R"(.SH DESCRIPTION
\fBvexa\fR lists, uninstalls, disables and restores the system packages of
Android devices from a desktop computer. It reaches devices only through the
\fBadb\fR(1) tool: every query and every change is one \fBadb\fR run whose
output vexa reads.
.PP
A debloat list, compiled into the program and refreshed by \fBvexa update\fR,
says what each known package does and rates its removal as Recommended,
Advanced, Expert or Unsafe; packages it does not know are shown as Unlisted.
.PP
Uninstalling removes a package for one Android user only: it stays on the
system partition and \fBvexa enable\fR brings it back. Nothing is asked before
a change, so read the rating and use \fB\-\-dry\-run\fR first.
.PP
Every invocation names exactly one command. Without \fB\-\-device\fR the first
connected device is used; without \fB\-\-user\fR, user 0 (the device owner).
)";

std::string commands(const CLI::App& parser) {
  std::string s = ".SH COMMANDS\n";
  auto entry = [&](std::string_view name, std::string_view alias, std::string_view about) {
    s += ".TP\n" + bold(name);
    if (!alias.empty()) s += ", " + bold(alias);
    s += "\n" + roff_escape(about) + "\n";
  };
  for (const auto& cmd : grammar()) {
    entry(cmd.name, cmd.alias, cmd.about);
    bool any = false;
    for (const auto& a : cmd.args) {
      if (!a.positional()) continue;
      s += (any ? "" : ".RS\n") + std::string(".TP\n") + italic(a.value_name) + "\n" + argument_body(a);
      any = true;
    }
    if (any) s += ".RE\n";
  }
  const CLI::App& help = *parser.get_subcommand(std::string(kHelpCommand));
  entry(kHelpCommand, "", kHelpAbout);
  for (const CLI::Option* o : help.get_options()) {
    if (!o->get_positional()) continue;
    s += ".RS\n.TP\n" + italic(o->get_type_name()) + "\n" + roff_escape(o->get_description()) + "\n.RE\n";
  }
  return s;
}

std::string options(const CLI::App& parser) {
  std::string s = ".SH OPTIONS\nAccepted by \\fBvexa\\fR itself and by every command:\n";
  for (const CLI::Option* flag : {parser.get_help_ptr(), parser.get_version_ptr()}) {
    if (flag == nullptr) continue;
    const auto& shorts = flag->get_snames();
    const auto& longs = flag->get_lnames();
    s += ".TP\n" + option_forms(shorts.empty() ? "" : shorts.front(), longs.empty() ? "" : longs.front(), "") + "\n" +
         roff_escape(flag->get_description()) + "\n";
  }
  s += ".PP\nOptions of the commands; each may be given at most once:\n";
  for (const auto& o : shared_options()) {
    const ArgSpec& a = *o.arg;
    s += ".TP\n" + option_forms(a.short_name, a.long_name, a.kind == ArgKind::Flag ? "" : a.value_name) + "\n";
    std::string used_by = "Commands:";
    for (std::size_t i = 0; i < o.commands.size(); ++i) used_by += (i == 0 ? " " : ", ") + bold(o.commands[i]);
    s += argument_body(a, used_by + ".");
  }
  return s;
}

constexpr std::string_view kFixedSections = R"(.SH EXIT STATUS
.TP
.B 0
Success; also when help or the version was printed.
.TP
.B 1
The command failed; the reason follows \(dqError:\(dq on standard error.
.TP
.B 2
The command line was rejected (unknown command or option, missing or repeated
argument, value outside its set or range), or vexa was called without
arguments; the parser's message or the full help is printed on standard error.
.TP
.B 101
An unrecoverable internal error; a message naming its cause is printed on
standard error.
.SH ENVIRONMENT
.TP
.B PATH
Must contain the \fBadb\fR program: vexa runs it by name for every device
query and change.
.TP
.B VEXA_LOG
Set to \fBerror\fR, \fBwarn\fR or \fBinfo\fR to write the diagnostic records of
that level and the more severe ones to standard error, one line each: the
level, the module target (vexa_core::adb, vexa_core::sync,
vexa_core::vexa_lists or vexa_core::utils) and the message. Unset, or any other
value: no records.
.TP
.BR ALL_PROXY ", " all_proxy ", " HTTPS_PROXY ", " https_proxy ", " HTTP_PROXY ", " http_proxy
The proxy of the download made by \fBupdate\fR: the first of these variables,
in this order, that is set and holds a valid proxy address is used. With none
of them, the connection is direct.
.TP
.BR NO_PROXY ", " no_proxy
Comma\-separated hosts that \fBupdate\fR reaches without the proxy;
no_proxy is read only when NO_PROXY is not set.
.TP
.B XDG_CACHE_HOME
The base folder of the cache directory; when it is unset or empty,
\fI$HOME/.cache\fR is used.
.TP
.B VEXA_LISTS_URL
Overrides the base URL of the list that \fBupdate\fR downloads (a folder URL
ending in \(dq/\(dq, to which vexa_lists.json is appended). It must be an https
URL, or an http URL of a loopback address (localhost, 127.0.0.0/8, [::1]);
any other URL is refused.
.SH FILES
.TP
.I $XDG_CACHE_HOME/vexa/vexa_lists.json
The debloat list saved by \fBupdate\fR (in \fI~/.cache/vexa/\fR when
XDG_CACHE_HOME is not set). Every other command reads it, or the built\-in
copy when it is missing or invalid.
.TP
.I $XDG_CACHE_HOME/vexa/cli_history.txt
The command history of the interactive session (\fBrepl\fR), at most 100
entries, in the same folder.
.SH EXAMPLES
.TP
.B vexa devices
The connected devices, their SDK level and Android users.
.TP
.B vexa list \-\-state enabled \-\-removal recommended
The enabled packages that the list rates Recommended.
.TP
.B vexa list \-q camera
The packages whose name or description contains \(dqcamera\(dq.
.TP
.B vexa info com.example.app \-\-device SERIAL
What the list says about a package, and its state on that device.
.TP
.B vexa uninstall com.example.app \-\-dry\-run
Show the device commands without running them.
.TP
.B vexa uninstall com.example.app
Remove a package for user 0; \fBvexa enable com.example.app\fR restores it.
.TP
.B vexa disable com.example.app \-\-user 10
Disable a package for user 10.
.TP
.B vexa update
Download the newest debloat list.
.TP
.B vexa repl
Start an interactive session.
.TP
.B vexa completions bash > ~/.local/share/bash\-completion/completions/vexa
Set up bash completion for the current user by hand (the package installs
completions for bash, zsh and fish already).
.SH SEE ALSO
.BR adb (1)
)";

}  // namespace

std::string roff_escape(std::string_view text) {
  const std::string valid = vexa_core::utils::decode_utf8_lossy(text);
  std::string out;
  out.reserve(valid.size() + 8);
  bool line_start = true;
  for (std::size_t i = 0; i < valid.size();) {
    const char c = valid[i];
    if (static_cast<unsigned char>(c) >= 0x80) {
      char buf[16];
      std::snprintf(buf, sizeof buf, "\\[u%04X]", static_cast<unsigned>(next_code_point(valid, i)));
      out += buf;
      line_start = false;
      continue;
    }
    ++i;
    if (line_start && (c == '.' || c == '\'')) out += "\\&";
    line_start = c == '\n';
    switch (c) {
      case '\\':
        out += "\\e";
        break;
      case '-':
        out += "\\-";
        break;
      case '"':
        out += "\\(dq";
        break;
      case '\n':
        out += '\n';
        break;
      default:
        // Tabs and other control characters would be taken as roff input controls.
        out += static_cast<unsigned char>(c) < 0x20 || c == 0x7F ? ' ' : c;
    }
  }
  return out;
}

std::string man_page(std::string_view date) {
  const auto parser = build_parser();
  std::string page = header(date);
  page += synopsis(*parser);
  page += kDescription;
  page += commands(*parser);
  page += options(*parser);
  page += kFixedSections;
  return page;
}

}  // namespace vexa_cli
