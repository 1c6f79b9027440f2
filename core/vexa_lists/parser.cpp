// Debloat list parser: simdjson's DOM parser validates and the records are read from its tape; a
// rejected text is read again by an On-Demand reader that names the first problem and its place.
#include "core/vexa_lists/parser.hpp"

#include <simdjson.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <memory>

namespace vexa_core::vexa_lists {
namespace {

namespace od = simdjson::ondemand;
using simdjson::error_code;

constexpr std::array<std::string_view, 6> kFields = {"list",     "description", "dependencies",
                                                     "neededBy", "labels",      "removal"};
constexpr std::array<std::string_view, 8> kListNames = {"All",  "Aosp", "Carrier", "Google",
                                                        "Misc", "Oem",  "Pending", "Unlisted"};
constexpr std::array<std::string_view, 6> kRemovalNames = {"Recommended", "Advanced", "Expert",
                                                           "Unsafe",      "Unlisted", "All"};
constexpr unsigned kAllFields = (1u << kFields.size()) - 1;
constexpr std::size_t kRecordSize = kFields.size();
// Unknown members are checked as JSON by recursion; this bounds the stack for hostile input.
constexpr int kMaxDepth = 128;

int field_index(std::string_view key) {
  switch (key.size()) {
    case 4:
      return key == "list" ? 0 : -1;
    case 6:
      return key == "labels" ? 4 : -1;
    case 7:
      return key == "removal" ? 5 : -1;
    case 8:
      return key == "neededBy" ? 3 : -1;
    case 11:
      return key == "description" ? 1 : -1;
    case 12:
      return key == "dependencies" ? 2 : -1;
    default:
      return -1;
  }
}

std::string_view type_name(od::json_type type) {
  switch (type) {
    case od::json_type::array:
      return "array";
    case od::json_type::object:
      return "object";
    case od::json_type::number:
      return "number";
    case od::json_type::string:
      return "string";
    case od::json_type::boolean:
      return "boolean";
    case od::json_type::null:
      return "null";
  }
  return "value";
}

bool is_json_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// True when `token` (trailing white space allowed) follows the JSON number grammar:
// -?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)?
bool is_json_number(std::string_view token) {
  while (!token.empty() && is_json_space(token.back())) token.remove_suffix(1);
  std::size_t i = 0;
  auto digits = [&] {
    std::size_t start = i;
    while (i < token.size() && is_digit(token[i])) ++i;
    return i > start;
  };
  if (i < token.size() && token[i] == '-') ++i;
  if (i < token.size() && token[i] == '0')
    ++i;
  else if (!digits())
    return false;
  if (i < token.size() && token[i] == '.') {
    ++i;
    if (!digits()) return false;
  }
  if (i < token.size() && (token[i] == 'e' || token[i] == 'E')) {
    ++i;
    if (i < token.size() && (token[i] == '+' || token[i] == '-')) ++i;
    if (!digits()) return false;
  }
  return i == token.size();
}

// A text from the file quoted in a message: control characters escaped, long texts shortened.
std::string shown(std::string_view text) {
  constexpr std::size_t kMax = 60;
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (out.size() >= kMax && (static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
      out += "...";
      break;
    }
    auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c == 0x7F) {
      static constexpr char kHex[] = "0123456789abcdef";
      out += "\\u00";
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

// Cold-path scans of the raw text, for errors whose place simdjson does not report.

// Offset of the first byte that does not belong to a well-formed UTF-8 sequence.
std::size_t first_invalid_utf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    auto c = static_cast<unsigned char>(text[i]);
    std::size_t len = c < 0x80                 ? 1
                      : c >= 0xC2 && c <= 0xDF ? 2
                      : c >= 0xE0 && c <= 0xEF ? 3
                      : c >= 0xF0 && c <= 0xF4 ? 4
                                               : 0;
    if (len == 0 || i + len > text.size()) return i;
    auto b1 = len > 1 ? static_cast<unsigned char>(text[i + 1]) : 0x80;
    unsigned char lo = 0x80, hi = 0xBF;
    if (c == 0xE0)
      lo = 0xA0;
    else if (c == 0xED)
      hi = 0x9F;
    else if (c == 0xF0)
      lo = 0x90;
    else if (c == 0xF4)
      hi = 0x8F;
    if (len > 1 && (b1 < lo || b1 > hi)) return i;
    for (std::size_t k = 2; k < len; ++k)
      if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return i;
    i += len;
  }
  return text.size();
}

// Walks the text outside and inside strings. `on_string_byte` sees each byte inside a string and
// may stop the walk by returning true; `on_structural` likewise sees each byte outside strings.
template <typename InString, typename Outside>
std::size_t walk(std::string_view text, InString on_string_byte, Outside on_outside) {
  bool in_string = false, escaped = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (in_string) {
      if (escaped)
        escaped = false;
      else if (c == '\\')
        escaped = true;
      else if (c == '"')
        in_string = false;
      else if (on_string_byte(c))
        return i;
    } else if (c == '"') {
      in_string = true;
    } else if (on_outside(c)) {
      return i;
    }
  }
  return text.size();
}

std::size_t first_control_in_string(std::string_view text) {
  return walk(
      text, [](char c) { return static_cast<unsigned char>(c) < 0x20; }, [](char) { return false; });
}

// Offset of the bracket that closes the first top-level value, or the text size when it is
// unclosed. `mismatched` is set when a closing bracket does not match the one it closes (the
// offset is then that bracket's).
std::size_t root_close(std::string_view text, bool& mismatched) {
  std::string open;
  mismatched = false;
  return walk(
      text, [](char) { return false; },
      [&](char c) {
        if (c == '{' || c == '[') {
          open += c;
        } else if (c == '}' || c == ']') {
          if (open.empty() || open.back() != (c == '}' ? '{' : '[')) {
            mismatched = true;
            return true;
          }
          open.pop_back();
          return open.empty();
        }
        return false;
      });
}

std::size_t skip_space(std::string_view text, std::size_t i) {
  while (i < text.size() && is_json_space(text[i])) ++i;
  return i;
}

std::string position(std::string_view text, std::size_t offset) {
  if (offset > text.size()) offset = text.size();
  std::size_t line = 1, column = 1;
  for (std::size_t i = 0; i < offset; ++i) {
    auto c = static_cast<unsigned char>(text[i]);
    if (c == '\n') {
      ++line;
      column = 1;
    } else if ((c & 0xC0) != 0x80) {
      ++column;
    }
  }
  return "at line " + std::to_string(line) + " column " + std::to_string(column);
}

std::string json_error_text(error_code code) {
  switch (code) {
    case simdjson::TAPE_ERROR:
      return "invalid JSON structure (a comma, colon, key, brace or bracket is missing or extra)";
    case simdjson::NUMBER_ERROR:
      return "invalid number";
    case simdjson::T_ATOM_ERROR:
    case simdjson::F_ATOM_ERROR:
    case simdjson::N_ATOM_ERROR:
      return "invalid literal";
    case simdjson::STRING_ERROR:
      return "invalid escape in string";
    case simdjson::UNCLOSED_STRING:
      return "EOF while parsing a string";
    case simdjson::UNESCAPED_CHARS:
      return "control character in string (it must be escaped)";
    case simdjson::UTF8_ERROR:
      return "invalid UTF-8";
    case simdjson::EMPTY:
      return "EOF while parsing a value";
    case simdjson::INCOMPLETE_ARRAY_OR_OBJECT:
      return "EOF while parsing an object";
    case simdjson::DEPTH_ERROR:
      return "recursion limit exceeded";
    // Our own reads check the type first, so this means a token that starts no JSON value.
    case simdjson::INCORRECT_TYPE:
      return "expected a JSON value";
    default:
      return simdjson::error_message(code);
  }
}

// The error of a text that simdjson rejected before any value was read.
std::string whole_text_error(std::string_view text, error_code code) {
  std::size_t at = text.size();
  if (code == simdjson::UTF8_ERROR)
    at = first_invalid_utf8(text);
  else if (code == simdjson::UNESCAPED_CHARS)
    at = first_control_in_string(text);
  return json_error_text(code) + " " + position(text, at);
}

using Record = ListsBuilder::Record;

// The texts of a map read by the On-Demand reader: the padded copy and the parser's string buffer.
struct OnDemandStorage : ListStorage {
  explicit OnDemandStorage(std::string_view text) : text(text) {}
  simdjson::padded_string text;
  od::parser parser;
};

// The texts of a map read from the DOM tape: the parser's string buffer.
struct DomStorage : ListStorage {
  simdjson::dom::parser parser;
};

// Reads a text value by value with On-Demand, consuming each one, so that the first problem in
// text order is found with its place. Used when the DOM pass refused the text.
template <typename Enum, std::size_t N>
bool lookup(std::string_view name, const std::array<std::string_view, N>& names, Enum& out) {
  for (std::size_t i = 0; i < N; ++i) {
    // Length and first letter rule out all but one name before any full comparison.
    if (names[i].size() == name.size() && names[i][0] == name[0] && names[i] == name) {
      out = static_cast<Enum>(i);
      return true;
    }
  }
  return false;
}

class Reader {
 public:
  Reader(std::string_view text, od::document& doc) : text_(text), doc_(doc) {}

  const std::string& error() const { return error_; }
  error_code root_error() const { return root_error_; }
  // The simdjson error behind the failure (SUCCESS for a rule of the list format) and its offset.
  error_code json_error() const { return json_error_; }
  std::size_t json_error_offset() const { return json_error_offset_; }

  bool read(ListsBuilder& lists) {
    od::json_type type{};
    if (auto e = doc_.type().get(type)) return fail_at_current(e);
    if (type != od::json_type::object)
      return fail("invalid type: " + std::string(type_name(type)) + ", expected an object of package records",
                  text_.data() + skip_space(text_, 0));
    od::object top;
    if (auto e = doc_.get_object().get(top)) {
      root_error_ = e;
      return fail_at_current(e);
    }
    for (auto member : top) {
      od::field field;
      if (auto e = std::move(member).get(field)) return fail_at_current(e);
      std::string_view name;
      const char* name_at = nullptr;
      if (!key_of(field, name, name_at)) return false;
      Record record;
      if (!read_record(field.value(), lists, record)) return false;
      lists.add(name, record);
    }
    auto rest = doc_.current_location();
    if (rest.error() == simdjson::SUCCESS) return fail("trailing characters", rest.value_unsafe());
    return true;
  }

 private:
  [[gnu::cold, gnu::noinline]] bool fail(std::string message, const char* at) {
    error_ = std::move(message) + " " + position(text_, static_cast<std::size_t>(at - text_.data()));
    return false;
  }

  [[gnu::cold, gnu::noinline]] bool fail(error_code code, const char* at) {
    std::size_t offset = static_cast<std::size_t>(at - text_.data());
    json_error_ = code;
    json_error_offset_ = offset;
    // A closing bracket where a value or key was due: name the usual cause.
    if (offset < text_.size() && (text_[offset] == '}' || text_[offset] == ']')) {
      std::size_t before = offset;
      while (before > 0 && is_json_space(text_[before - 1])) --before;
      if (before > 0 && text_[before - 1] == ',') return fail("trailing comma", at);
    }
    return fail(json_error_text(code), at);
  }

  [[gnu::cold, gnu::noinline]] bool fail_at_current(error_code code) {
    auto where = doc_.current_location();
    return fail(code, where.error() == simdjson::SUCCESS ? where.value_unsafe() : text_.data() + text_.size());
  }

  [[gnu::cold, gnu::noinline]] bool fail_type(od::json_type found, std::string_view expected, const char* at) {
    return fail("invalid type: " + std::string(type_name(found)) + ", expected " + std::string(expected), at);
  }

  // The closing bracket of the object or array just read: the last non-space byte before the
  // current token.
  const char* just_closed() {
    auto where = doc_.current_location();
    std::size_t i = where.error() == simdjson::SUCCESS ? static_cast<std::size_t>(where.value_unsafe() - text_.data())
                                                       : text_.size();
    while (i > 0 && is_json_space(text_[i - 1])) --i;
    return text_.data() + (i > 0 ? i - 1 : 0);
  }

  // Where a value starts; only asked for when a message needs it.
  [[gnu::cold, gnu::noinline]] static const char* where(od::value& value) { return value.raw_json_token().data(); }

  // The member name and the place of its opening quote. The place is taken before the name is
  // unescaped: unescaping consumes the key, which may not be looked at again.
  bool key_of(od::field& field, std::string_view& key, const char*& at) {
    const char* raw = field.key().raw();
    at = raw - 1;
    const char* p = raw;
    while (*p != '"' && *p != '\\') ++p;
    if (*p == '"') {
      key = std::string_view(raw, static_cast<std::size_t>(p - raw));
      return true;
    }
    if (auto e = field.unescaped_key().get(key)) return fail(e, at);
    return true;
  }

  bool type_of(od::value& value, od::json_type& type) {
    if (auto e = value.type().get(type)) return fail(e, where(value));
    return true;
  }

  bool read_record(od::value value, ListsBuilder& lists, Record& out) {
    od::object record;
    auto e = value.get_object().get(record);
    if (e == simdjson::SUCCESS) return read_record_object(record, lists, out);
    if (e != simdjson::INCORRECT_TYPE) return fail(e, where(value));
    od::array items;
    if (auto e2 = value.get_array().get(items)) return wrong_type(e2, value, "a package record (object or array)");
    return read_record_array(items, lists, out);
  }

  bool read_record_object(od::object& record, ListsBuilder& lists, Record& out) {
    unsigned seen = 0;
    for (auto member : record) {
      od::field field;
      if (auto e = std::move(member).get(field)) return fail_at_current(e);
      std::string_view key;
      const char* key_at = nullptr;
      if (!key_of(field, key, key_at)) return false;
      int index = field_index(key);
      if (index < 0) {
        if (!check_value(field.value(), 1)) return false;
        continue;
      }
      unsigned bit = 1u << index;
      if (seen & bit) return fail("duplicate field `" + std::string(key) + "`", key_at);
      seen |= bit;
      if (!read_field(static_cast<std::size_t>(index), field.value(), lists, out)) return false;
    }
    if (seen != kAllFields) {
      std::size_t missing = 0;
      while (seen & (1u << missing)) ++missing;
      return fail("missing field `" + std::string(kFields[missing]) + "`", just_closed());
    }
    return true;
  }

  bool read_record_array(od::array& record, ListsBuilder& lists, Record& out) {
    std::size_t count = 0;
    for (auto element : record) {
      od::value value;
      if (auto e = std::move(element).get(value)) return fail_at_current(e);
      if (count < kRecordSize) {
        if (!read_field(count, value, lists, out)) return false;
      } else if (!check_value(value, 1)) {
        return false;
      }
      ++count;
    }
    if (count != kRecordSize)
      return fail("invalid length " + std::to_string(count) + ", expected a record array of 6 values", just_closed());
    return true;
  }

  bool read_field(std::size_t index, od::value value, ListsBuilder& lists, Record& out) {
    switch (index) {
      case 0:
        return read_enum(value, kListNames, out.list);
      case 1:
        return string_value(value, out.description, "a string");
      case 2:
      case 3:
      case 4:
        return read_strings(value, lists, out.first[index - 2], out.count[index - 2]);
      default:
        return read_enum(value, kRemovalNames, out.removal);
    }
  }

  [[gnu::cold, gnu::noinline]] bool wrong_type(error_code code, od::value& value, std::string_view expected) {
    if (code != simdjson::INCORRECT_TYPE) return fail(code, where(value));
    od::json_type type{};
    if (!type_of(value, type)) return false;
    return fail_type(type, expected, where(value));
  }

  // A string value, consumed: read in place when it holds no escape (the first pass checked its
  // UTF-8 and control characters), else unescaped by simdjson.
  bool string_value(od::value& value, std::string_view& text, std::string_view expected) {
    std::string_view token = value.raw_json_token();
    if (token.size() >= 2 && token.front() == '"') {
      std::size_t close = token.find_last_of('"');
      std::string_view content = token.substr(1, close - 1);
      if (close > 0 && std::memchr(content.data(), '\\', content.size()) == nullptr) {
        od::raw_json_string raw;
        if (auto e = value.get_raw_json_string().get(raw)) return fail(e, where(value));
        text = content;
        return true;
      }
    }
    if (auto e = value.get_string().get(text)) return wrong_type(e, value, expected);
    return true;
  }

  bool read_strings(od::value& value, ListsBuilder& lists, std::uint32_t& first, std::uint32_t& count) {
    od::array items;
    if (auto e = value.get_array().get(items)) return wrong_type(e, value, "an array of strings");
    first = lists.item_count();
    for (auto item : items) {
      od::value element;
      if (auto e = std::move(item).get(element)) return fail_at_current(e);
      std::string_view text;
      if (!string_value(element, text, "a string")) return false;
      lists.add_item(text);
    }
    count = lists.item_count() - first;
    return true;
  }

  template <std::size_t N>
  [[gnu::cold, gnu::noinline]] bool unknown_variant(std::string_view name, const std::array<std::string_view, N>& names,
                                                    const char* at) {
    std::string expected;
    for (std::size_t i = 0; i < N; ++i) {
      expected += i == 0 ? "`" : i + 1 == N ? " or `" : ", `";
      expected += names[i];
      expected += "`";
    }
    return fail("unknown variant `" + shown(name) + "`, expected one of " + expected, at);
  }

  // An enumeration value: its name as a string, or an object whose only member is the name with
  // the value null.
  template <typename Enum, std::size_t N>
  bool read_enum(od::value& value, const std::array<std::string_view, N>& names, Enum& out) {
    const char* at = where(value);
    od::json_type type{};
    if (!type_of(value, type)) return false;
    if (type == od::json_type::string) {
      std::string_view name;
      if (!string_value(value, name, "a string")) return false;
      return lookup(name, names, out) || unknown_variant(name, names, at);
    }
    od::object object;
    if (auto e2 = value.get_object().get(object)) return wrong_type(e2, value, "a string");
    std::size_t count = 0;
    for (auto member : object) {
      od::field field;
      if (auto e = std::move(member).get(field)) return fail_at_current(e);
      std::string_view name;
      const char* key_at = nullptr;
      if (!key_of(field, name, key_at)) return false;
      if (++count > 1) return fail("an enumeration object must have exactly one member", key_at);
      if (!lookup(name, names, out)) return unknown_variant(name, names, key_at);
      const char* value_at = field.value().raw_json_token().data();
      od::json_type inner{};
      if (!type_of(field.value(), inner)) return false;
      if (inner != od::json_type::null) return fail_type(inner, "null", value_at);
      bool is_null = false;
      if (field.value().is_null().get(is_null) || !is_null)
        return fail(json_error_text(simdjson::N_ATOM_ERROR), value_at);
    }
    if (count == 0) return fail("an enumeration object must have exactly one member", at);
    return true;
  }

  // Checks a value that is skipped: it must still be well-formed JSON. Containers deeper than
  // kMaxDepth are refused, as the DOM pass refuses them.
  bool check_value(od::value value, int depth) {
    od::json_type type{};
    if (!type_of(value, type)) return false;
    switch (type) {
      case od::json_type::object: {
        if (depth > kMaxDepth) return fail(json_error_text(simdjson::DEPTH_ERROR), where(value));
        od::object object;
        if (auto e = value.get_object().get(object)) return fail(e, where(value));
        for (auto member : object) {
          od::field field;
          if (auto e = std::move(member).get(field)) return fail_at_current(e);
          std::string_view key;
          const char* key_at = nullptr;
          if (!key_of(field, key, key_at)) return false;
          if (!check_value(field.value(), depth + 1)) return false;
        }
        return true;
      }
      case od::json_type::array: {
        if (depth > kMaxDepth) return fail(json_error_text(simdjson::DEPTH_ERROR), where(value));
        od::array array;
        if (auto e = value.get_array().get(array)) return fail(e, where(value));
        for (auto item : array) {
          od::value element;
          if (auto e = std::move(item).get(element)) return fail_at_current(e);
          if (!check_value(element, depth + 1)) return false;
        }
        return true;
      }
      case od::json_type::string: {
        std::string_view text;
        if (auto e = value.get_string().get(text)) return fail(e, where(value));
        return true;
      }
      case od::json_type::number:
        // Judged by its syntax only: a skipped number may be of any size or precision. The
        // iterator steps over it as one token.
        if (!is_json_number(value.raw_json_token())) return fail(json_error_text(simdjson::NUMBER_ERROR), where(value));
        return true;
      case od::json_type::boolean: {
        bool flag;
        if (value.get_bool().get(flag)) return fail(json_error_text(simdjson::T_ATOM_ERROR), where(value));
        return true;
      }
      case od::json_type::null: {
        bool is_null = false;
        if (value.is_null().get(is_null) || !is_null)
          return fail(json_error_text(simdjson::N_ATOM_ERROR), where(value));
        return true;
      }
    }
    return fail(json_error_text(simdjson::TAPE_ERROR), where(value));
  }

  std::string_view text_;
  od::document& doc_;
  std::string error_;
  error_code root_error_ = simdjson::SUCCESS;
  error_code json_error_ = simdjson::SUCCESS;
  std::size_t json_error_offset_ = 0;
};

// The hot path: the records read from a DOM tape that simdjson has fully validated. Any rule of
// the list format that fails sends the text to the Reader, which names the problem.
class TapeReader {
 public:
  explicit TapeReader(ListsBuilder& lists) : lists_(lists) {}

  bool read(simdjson::dom::element root) {
    simdjson::dom::object top;
    if (root.get_object().get(top)) return false;
    for (auto member : top) {
      Record record;
      if (!read_record(member.value, record)) return false;
      lists_.add(member.key, record);
    }
    return true;
  }

 private:
  bool read_record(simdjson::dom::element value, Record& out) {
    simdjson::dom::object object;
    if (value.get_object().get(object) == simdjson::SUCCESS) {
      unsigned seen = 0;
      for (auto member : object) {
        int index = field_index(member.key);
        if (index < 0) continue;  // any JSON value; the DOM pass checked it
        unsigned bit = 1u << index;
        if (seen & bit) return false;
        seen |= bit;
        if (!read_field(static_cast<std::size_t>(index), member.value, out)) return false;
      }
      return seen == kAllFields;
    }
    simdjson::dom::array array;
    if (value.get_array().get(array)) return false;
    std::size_t count = 0;
    for (auto element : array) {
      if (count < kRecordSize && !read_field(count, element, out)) return false;
      ++count;
    }
    return count == kRecordSize;
  }

  bool read_field(std::size_t index, simdjson::dom::element value, Record& out) {
    switch (index) {
      case 0:
        return read_enum(value, kListNames, out.list);
      case 1:
        return value.get_string().get(out.description) == simdjson::SUCCESS;
      case 2:
      case 3:
      case 4:
        return read_strings(value, out.first[index - 2], out.count[index - 2]);
      default:
        return read_enum(value, kRemovalNames, out.removal);
    }
  }

  bool read_strings(simdjson::dom::element value, std::uint32_t& first, std::uint32_t& count) {
    simdjson::dom::array array;
    if (value.get_array().get(array)) return false;
    first = lists_.item_count();
    for (auto element : array) {
      std::string_view text;
      if (element.get_string().get(text)) return false;
      lists_.add_item(text);
    }
    count = lists_.item_count() - first;
    return true;
  }

  template <typename Enum, std::size_t N>
  static bool read_enum(simdjson::dom::element value, const std::array<std::string_view, N>& names, Enum& out) {
    std::string_view name;
    if (value.get_string().get(name) == simdjson::SUCCESS) return lookup(name, names, out);
    simdjson::dom::object object;
    if (value.get_object().get(object) || object.size() != 1) return false;
    auto member = *object.begin();
    return lookup(member.key, names, out) && member.value.is_null();
  }

  ListsBuilder& lists_;
};

// Reads with On-Demand: the map, or the first problem with its place.
std::expected<DebloatLists, std::string> read_on_demand(std::string_view view) {
  auto storage = std::make_shared<OnDemandStorage>(view);
  const std::string_view text(storage->text.data(), storage->text.size());
  od::document doc;
  if (auto e = storage->parser.iterate(storage->text).get(doc)) return std::unexpected(whole_text_error(text, e));
  ListsBuilder lists(storage, 0);
  Reader reader(text, doc);
  if (reader.read(lists)) return std::move(lists).finish();
  if (reader.root_error() == simdjson::INCOMPLETE_ARRAY_OR_OBJECT) {
    // simdjson refuses a root object that is not the last thing in the text without saying
    // whether it is unclosed or followed by more: find out, and report an error inside it first.
    bool mismatched = false;
    std::size_t close = root_close(text, mismatched);
    if (mismatched) return std::unexpected(json_error_text(simdjson::TAPE_ERROR) + " " + position(text, close));
    // Only a strictly shorter text is read again, so this ends.
    if (close + 1 < text.size()) {
      auto inner = read_on_demand(text.substr(0, close + 1));
      if (!inner) return std::unexpected(inner.error());
      return std::unexpected("trailing characters " + position(text, skip_space(text, close + 1)));
    }
    return std::unexpected(json_error_text(simdjson::INCOMPLETE_ARRAY_OR_OBJECT) + " " + position(text, text.size()));
  }
  if (reader.json_error() == simdjson::TAPE_ERROR) {
    bool mismatched = false;
    if (root_close(text, mismatched) == text.size()) {
      // A structure error at the very last token of a text whose object never closes: it was cut short.
      std::size_t last = text.size();
      while (last > 0 && is_json_space(text[last - 1])) --last;
      if (last > 0 && reader.json_error_offset() >= last - 1)
        return std::unexpected(json_error_text(simdjson::INCOMPLETE_ARRAY_OR_OBJECT) + " " +
                               position(text, text.size()));
    }
  }
  return std::unexpected(reader.error());
}

// DOM errors that are the DOM parser's own limits, not the JSON grammar's: numbers it cannot hold.
bool is_number_limit(error_code code) { return code == simdjson::NUMBER_ERROR; }

std::expected<DebloatLists, std::string> parse(std::string_view text, bool padded) {
  auto storage = std::make_shared<DomStorage>();
  simdjson::dom::element root;
  // Nesting: the top object, a record, then kMaxDepth levels in unknown members.
  error_code code = storage->parser.allocate(text.size(), kMaxDepth + 2);
  if (code == simdjson::SUCCESS) code = storage->parser.parse(text.data(), text.size(), !padded).get(root);
  if (code == simdjson::SUCCESS) {
    // About 300 bytes per record.
    ListsBuilder lists(storage, text.size() / 256 + 16);
    if (TapeReader(lists).read(root)) return std::move(lists).finish();
  }
  // Cold path: the text is read again from a copy (so nothing depends on the bytes after it) to
  // name the problem. It decides alone only where the DOM parser refused a number by its size.
  auto result = read_on_demand(text);
  if (!result || code == simdjson::SUCCESS || is_number_limit(code)) return result;
  // The reader found nothing where the DOM parser refused the text: the DOM parser is the judge.
  return std::unexpected(json_error_text(code) + " " + position(text, text.size()));
}

}  // namespace

std::string_view json_name(ListKind kind) { return kListNames[static_cast<std::size_t>(kind)]; }
std::string_view json_name(Removal removal) { return kRemovalNames[static_cast<std::size_t>(removal)]; }

static_assert(kParsePadding >= simdjson::SIMDJSON_PADDING);

std::expected<DebloatLists, std::string> parse_debloat_lists(std::string_view text) { return parse(text, false); }

std::expected<DebloatLists, std::string> parse_debloat_lists_in_place(std::string_view text) {
  return parse(text, true);
}

}  // namespace vexa_core::vexa_lists
