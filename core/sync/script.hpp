// Device shell scripts of many lines in one adb run: building them with unforgeable markers, and
// splitting the answer back into one answer per line.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/adb/runner.hpp"

namespace vexa_core::sync {

// A fresh random token for one run; the device never sees it before the script, so nothing it
// prints can pass for a marker.
std::string new_script_token();

// One statement a line: each command line, then a marker carrying its exit status on standard
// output and a marker on standard error, so both streams can be split per line. Plain `sh` of any
// Android version runs it (no functions, no bash-isms).
std::string build_script(std::span<const std::string> lines, std::string_view token);

// The answer of one line of a script. A line without its marker did not report back: it may or may
// not have run.
struct LineAnswer {
  bool marked = false;
  adb::AdbResult result;  // as if the line had been run alone (meaningful only when marked)
};

// Splits a script's standard output and standard error (as the device sent them, possibly cut short)
// into the answers of its `count` lines, on the token only.
std::vector<LineAnswer> split_answer(std::string_view out, std::string_view err, std::string_view token,
                                     std::size_t count);

// How many bytes a script may have on a device of that SDK level: old devices take a shell command
// of at most 4 KiB, later ones far more than any batch needs.
std::size_t script_limit(unsigned sdk_level);

// Groups of lines (one package's lines stay together) cut into consecutive runs whose scripts stay
// within `limit` bytes; the index of each run's first group. A group too long for any script still
// gets a run of its own.
std::vector<std::size_t> split_runs(const std::vector<std::vector<std::string>>& groups, std::size_t limit);

}  // namespace vexa_core::sync
