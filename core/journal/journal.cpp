// The change journal: record lines written with the JSON writer, appended durably, read with simdjson.
#include "core/journal/journal.hpp"

#include <simdjson.h>

#include <array>
#include <chrono>
#include <ctime>
#include <fstream>
#include <random>
#include <span>

#include "core/platform/append.hpp"
#include "core/platform/folders.hpp"
#include "core/utils/fs.hpp"
#include "core/utils/hash.hpp"
#include "core/utils/json_writer.hpp"
#include "core/utils/text.hpp"

namespace vexa_core::journal {
namespace {

using adb::PackageState;
constexpr int kVersion = 1;
// Far beyond any real journal; a bigger file is refused rather than read into memory.
constexpr std::size_t kMaxJournalBytes = std::size_t{1} << 30;

std::tm utc_parts() {
  const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  std::tm parts{};
#ifdef _WIN32
  ::gmtime_s(&parts, &now);
#else
  ::gmtime_r(&now, &parts);
#endif
  return parts;
}

std::string format_time(const char* pattern) {
  const std::tm parts = utc_parts();
  std::array<char, 64> buf{};
  const std::size_t n = std::strftime(buf.data(), buf.size(), pattern, &parts);
  return std::string(buf.data(), n);
}

void optional_state(utils::JsonWriter& w, std::string_view key, const std::optional<PackageState>& state) {
  w.key(key);
  if (state)
    w.value(state_word(*state));
  else
    w.null();
}

// Reads an optional text member: absent or null gives nothing; another type makes the record bad.
bool read_text(simdjson::dom::object& obj, const char* key, std::optional<std::string>& out) {
  simdjson::dom::element el;
  if (obj[key].get(el) != simdjson::SUCCESS || el.is_null()) return true;
  std::string_view text;
  if (el.get(text) != simdjson::SUCCESS) return false;
  out = std::string(text);
  return true;
}

bool read_required_text(simdjson::dom::object& obj, const char* key, std::string& out) {
  std::optional<std::string> text;
  if (!read_text(obj, key, text) || !text) return false;
  out = std::move(*text);
  return true;
}

bool read_state(simdjson::dom::object& obj, const char* key, std::optional<PackageState>& out) {
  std::optional<std::string> word;
  if (!read_text(obj, key, word)) return false;
  if (!word) return true;
  out = parse_state_word(*word);
  return out.has_value();
}

}  // namespace

std::string_view state_word(PackageState state) {
  switch (state) {
    case PackageState::Enabled:
      return "enabled";
    case PackageState::Disabled:
      return "disabled";
    case PackageState::Uninstalled:
      return "uninstalled";
    case PackageState::All:
      break;
  }
  return "all";
}

std::optional<PackageState> parse_state_word(std::string_view word) {
  if (word == "enabled") return PackageState::Enabled;
  if (word == "disabled") return PackageState::Disabled;
  if (word == "uninstalled") return PackageState::Uninstalled;
  return std::nullopt;
}

std::string_view action_word(PackageState wanted) {
  switch (wanted) {
    case PackageState::Uninstalled:
      return "uninstall";
    case PackageState::Disabled:
      return "disable";
    case PackageState::Enabled:
      return "enable";
    case PackageState::All:
      break;
  }
  return "none";
}

std::string to_json_line(const Record& r) {
  utils::JsonWriter w;
  write_record(w, r);
  return w.take();
}

void write_record(utils::JsonWriter& w, const Record& r) {
  w.begin_object();
  w.key("v").number(kVersion);
  w.key("time").value(r.time);
  w.key("batch").value(r.batch);
  w.key("command").value(r.command);
  w.key("undoes").value(r.undoes);
  w.key("serial").value(r.serial);
  w.key("model").value(r.model);
  w.key("user").number(r.user);
  w.key("package").value(r.package);
  optional_state(w, "before", r.before);
  w.key("action").value(action_word(r.action));
  w.key("phase").value(r.phase == Phase::Before ? "before" : "after");
  w.key("step");
  if (r.step.empty())
    w.null();
  else
    w.value(r.step);
  w.key("line").value(r.line);
  w.key("outcome").value(r.outcome);
  w.key("message").value(r.message);
  optional_state(w, "after", r.after);
  w.end_object();
}

std::optional<Record> parse_line(std::string_view line) {
  // One parser per thread: records are small and read one after the other.
  thread_local simdjson::dom::parser parser;
  simdjson::padded_string padded(line);
  simdjson::dom::element doc;
  if (parser.parse(padded).get(doc) != simdjson::SUCCESS) return std::nullopt;
  simdjson::dom::object obj;
  if (doc.get(obj) != simdjson::SUCCESS) return std::nullopt;
  int64_t version = 0;
  if (obj["v"].get(version) != simdjson::SUCCESS || version != kVersion) return std::nullopt;
  Record r;
  std::string phase, action;
  int64_t user = -1;
  if (!read_required_text(obj, "time", r.time) || !read_required_text(obj, "batch", r.batch) ||
      !read_required_text(obj, "serial", r.serial) || !read_required_text(obj, "package", r.package) ||
      !read_required_text(obj, "phase", phase) || !read_required_text(obj, "action", action))
    return std::nullopt;
  if (obj["user"].get(user) != simdjson::SUCCESS || user < 0 || user > 65535) return std::nullopt;
  r.user = static_cast<std::uint16_t>(user);
  if (phase == "before")
    r.phase = Phase::Before;
  else if (phase == "after")
    r.phase = Phase::After;
  else
    return std::nullopt;
  if (action == "uninstall")
    r.action = PackageState::Uninstalled;
  else if (action == "disable")
    r.action = PackageState::Disabled;
  else if (action == "enable")
    r.action = PackageState::Enabled;
  else
    return std::nullopt;
  std::optional<std::string> command, model, step;
  if (!read_text(obj, "command", command) || !read_text(obj, "model", model) || !read_text(obj, "step", step) ||
      !read_text(obj, "undoes", r.undoes) || !read_text(obj, "line", r.line) || !read_text(obj, "outcome", r.outcome) ||
      !read_text(obj, "message", r.message) || !read_state(obj, "before", r.before) ||
      !read_state(obj, "after", r.after))
    return std::nullopt;
  r.command = command.value_or("");
  r.model = model.value_or("");
  r.step = step.value_or("");
  return r;
}

std::string utc_now() { return format_time("%Y-%m-%dT%H:%M:%SZ"); }

std::string new_batch_id() {
  std::random_device random;
  std::uniform_int_distribution<unsigned> digits(0, 0xFFFFFF);
  static constexpr char kHex[] = "0123456789abcdef";
  unsigned value = digits(random);
  std::string suffix(6, '0');
  for (int i = 5; i >= 0; --i, value >>= 4) suffix[static_cast<std::size_t>(i)] = kHex[value & 0xF];
  return format_time("%Y%m%d-%H%M%S-") + suffix;
}

std::optional<std::filesystem::path> default_path() {
  auto base = platform::user_state_base();
  if (!base) return std::nullopt;
  return *base / "vexa" / "journal.jsonl";
}

std::filesystem::path device_lock_path(const std::filesystem::path& journal_file, std::string_view serial) {
  // Serials may hold any byte: the file name is a hash of it.
  return journal_file.parent_path() / ("undo-" + utils::content_hash_hex(serial) + ".lock");
}

std::expected<Journal, std::string> Journal::open(const std::filesystem::path& file) {
  if (auto made = utils::create_dir_all(file.parent_path()); !made)
    return std::unexpected("Can't create " + file.parent_path().string() + ": " + made.error().message());
  // An empty append creates the file and proves that it can be written.
  if (auto probe = platform::append_durably(file, {}); !probe) return std::unexpected(probe.error());
  return Journal(file);
}

std::expected<Journal, std::string> Journal::open_default() {
  auto file = default_path();
  if (!file) return std::unexpected("Can't find the per-user state folder (set HOME or XDG_STATE_HOME)");
  return open(*file);
}

std::expected<void, std::string> Journal::append(const Record& record) {
  return append_all(std::span<const Record>(&record, 1));
}

std::expected<void, std::string> Journal::append_all(std::span<const Record> records) {
  if (records.empty()) return {};
  std::string bytes;
  for (const auto& record : records) {
    bytes += to_json_line(record);
    bytes += '\n';
  }
  // Writers of this and other processes take turns: the look at the last byte and the write that
  // follows it belong together (one write call is whole on its own, but only the lock keeps two
  // writers from both mending the same torn line).
  std::filesystem::path lock_path = file_;
  lock_path += ".lock";
  utils::FileLock lock(lock_path);
  // A line torn by an earlier crash gets its own line end first, so this record stays readable.
  std::ifstream tail(file_, std::ios::binary | std::ios::ate);
  if (tail && tail.tellg() > 0) {
    tail.seekg(-1, std::ios::end);
    char last = '\n';
    if (tail.get(last) && last != '\n') bytes.insert(bytes.begin(), '\n');
  }
  tail.close();
  return platform::append_durably(file_, bytes);
}

std::expected<ReadResult, std::string> read(const std::filesystem::path& file) {
  ReadResult result;
  // Only a journal that does not exist is empty; one that cannot be reached (a symlink loop, a
  // folder that cannot be entered) is an error, or undo would take it for "nothing recorded".
  std::error_code ec;
  const auto status = std::filesystem::status(file, ec);
  if (status.type() == std::filesystem::file_type::not_found) return result;
  if (ec) return std::unexpected("Can't read the change journal " + file.string() + ": " + ec.message());
  auto text = utils::read_file(file, kMaxJournalBytes);
  if (!text) return std::unexpected("Can't read the change journal " + file.string() + ": " + text.error().message());
  utils::for_each_line(*text, [&](std::string_view line) {
    if (utils::trim_ascii(line).empty()) return;
    if (auto record = parse_line(line))
      result.records.push_back(std::move(*record));
    else
      ++result.skipped;
  });
  return result;
}

}  // namespace vexa_core::journal
