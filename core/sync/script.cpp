// Device shell scripts of many lines in one adb run: building them and splitting their answers.
#include "core/sync/script.hpp"

#include <random>

namespace vexa_core::sync {
namespace {

constexpr std::size_t kTokenSize = 24;      // "vexa" and 20 hexadecimal digits
constexpr std::string_view kOutTag = ":";   // token:STATUS on standard output
constexpr std::string_view kErrTag = ":e";  // token:e on standard error

// The bytes one line adds to a script.
std::size_t line_cost(std::string_view line, std::string_view token) {
  // line \n echo "T:$?" \n echo "T:e" >&2 \n
  return line.size() + 1 + 6 + token.size() + kOutTag.size() + 3 + 1 + 6 + token.size() + kErrTag.size() + 5 + 1;
}

// Where one marker was found in a stream.
struct Marker {
  std::size_t begin;  // first byte of the token
  std::size_t end;    // first byte after the marker's line break
  std::optional<int> status;
};

// The complete markers of a stream in order; a marker cut short by a lost link does not count.
std::vector<Marker> markers(std::string_view text, std::string_view token) {
  std::vector<Marker> found;
  for (std::size_t at = text.find(token); at != std::string_view::npos; at = text.find(token, at + 1)) {
    std::size_t p = at + token.size();
    if (p >= text.size() || text[p] != ':') continue;
    ++p;
    std::optional<int> status;
    if (p < text.size() && text[p] == 'e') {
      ++p;
    } else {
      int value = 0;
      std::size_t digits = 0;
      while (p < text.size() && text[p] >= '0' && text[p] <= '9' && digits < 4)
        value = value * 10 + (text[p++] - '0'), ++digits;
      if (digits == 0) continue;
      status = value;
    }
    if (p < text.size() && text[p] == '\r') ++p;
    if (p >= text.size() || text[p] != '\n') continue;
    found.push_back({at, p + 1, status});
  }
  return found;
}

}  // namespace

std::string new_script_token() {
  std::random_device random;
  std::uniform_int_distribution<unsigned> nibble(0, 15);
  std::string token = "vexa";
  while (token.size() < kTokenSize) token += "0123456789abcdef"[nibble(random)];
  return token;
}

std::string build_script(std::span<const std::string> lines, std::string_view token) {
  std::string script;
  for (const auto& line : lines) {
    if (!script.empty()) script += '\n';
    script.append(line).append("\necho \"").append(token).append(kOutTag).append("$?\"\necho \"");
    script.append(token).append(kErrTag).append("\" >&2");
  }
  return script;
}

std::vector<LineAnswer> split_answer(std::string_view out, std::string_view err, std::string_view token,
                                     std::size_t count) {
  std::vector<LineAnswer> answers(count);
  // Standard error: one piece per line, ended by its marker.
  std::vector<std::string_view> err_parts;
  std::size_t from = 0;
  for (const auto& m : markers(err, token)) {
    if (m.status) continue;
    err_parts.push_back(err.substr(from, m.begin - from));
    from = m.end;
  }
  // Standard output: a status marker ends each line's piece. Where the device merges both streams
  // (old shells), standard error markers sit between the pieces and only separate them.
  std::size_t line = 0;
  from = 0;
  for (const auto& m : markers(out, token)) {
    if (line >= count) break;
    std::string_view piece = out.substr(from, m.begin - from);
    from = m.end;
    if (!m.status) continue;
    std::string_view err_piece = line < err_parts.size() ? err_parts[line] : std::string_view{};
    answers[line].marked = true;
    answers[line].result = adb::result_of(*m.status, piece, err_piece);
    ++line;
  }
  return answers;
}

std::size_t script_limit(unsigned sdk_level) { return sdk_level < 24 ? 3500 : 32 * 1024; }

std::vector<std::size_t> split_runs(const std::vector<std::vector<std::string>>& groups, std::size_t limit) {
  const std::string token(kTokenSize, 'x');  // only its length counts here
  std::vector<std::size_t> starts;
  std::size_t bytes = 0;
  for (std::size_t g = 0; g < groups.size(); ++g) {
    std::size_t cost = 0;
    for (const auto& line : groups[g]) cost += line_cost(line, token);
    if (starts.empty() || bytes + cost > limit) {
      starts.push_back(g);
      bytes = 0;
    }
    bytes += cost;
  }
  return starts;
}

}  // namespace vexa_core::sync
