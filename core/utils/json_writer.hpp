// The one JSON writer of the program: compact documents with every string escaped and made valid UTF-8.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vexa_core::utils {

// Builds one JSON text. Commas and nesting are tracked here, so callers only say what comes next.
// Strings are written as valid JSON whatever their bytes: quotes, backslashes and control characters
// are escaped, and invalid UTF-8 is replaced by U+FFFD.
class JsonWriter {
 public:
  JsonWriter& begin_object();
  JsonWriter& end_object();
  JsonWriter& begin_array();
  JsonWriter& end_array();
  // The member name of the next value (inside an object only).
  JsonWriter& key(std::string_view name);

  JsonWriter& value(std::string_view text);
  JsonWriter& value(const char* text) { return value(std::string_view(text)); }
  JsonWriter& value(const std::string& text) { return value(std::string_view(text)); }
  JsonWriter& number(std::int64_t number);
  JsonWriter& boolean(bool flag);
  JsonWriter& null();
  // A text, or null when absent.
  JsonWriter& value(const std::optional<std::string>& text);

  const std::string& text() const { return out_; }
  std::string take() { return std::move(out_); }

 private:
  void before_value();
  std::string out_;
  std::vector<bool> first_;  // per open container: no member written yet
  bool after_key_ = false;
};

// Appends the JSON string literal of `text` (with its quotes) to `out`.
void append_json_string(std::string& out, std::string_view text);

}  // namespace vexa_core::utils
