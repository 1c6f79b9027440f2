// Tests of the JSON writer: structure, and strings that stay valid JSON whatever their bytes.
#include "core/utils/json_writer.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using vexa_core::utils::append_json_string;
using vexa_core::utils::JsonWriter;

TEST(JsonWriter, EscapesEveryCharacterJsonForbidsAndRepairsInvalidUtf8) {
  const struct {
    std::string in;
    std::string out;
  } cases[] = {
      {"plain", R"("plain")"},
      {"q\"b\\s/", R"("q\"b\\s/")"},
      {"\n\r\t\b\f", R"("\n\r\t\b\f")"},
      {std::string("\x00\x01\x1f\x7f", 4), R"("\u0000\u0001\u001f\u007f")"},
      {"caf\xC3\xA9 \xE2\x9C\x93", "\"caf\xC3\xA9 \xE2\x9C\x93\""},
      {"a\xFF"
       "b",
       "\"a\xEF\xBF\xBD"
       "b\""},                                                       // stray byte
      {"\xC3", "\"\xEF\xBF\xBD\""},                                  // cut sequence at the end
      {"\xED\xA0\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},  // encoded surrogate
      {"\xC0\xAF", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},                  // overlong form
  };
  for (const auto& c : cases) {
    std::string out;
    append_json_string(out, c.in);
    EXPECT_EQ(out, c.out) << c.in;
  }
}

TEST(JsonWriter, PlacesCommasAndNestsContainers) {
  JsonWriter w;
  w.begin_object();
  w.key("a").number(-3);
  w.key("b").begin_array().boolean(true).null().value("x").begin_object().end_object().end_array();
  w.key("c").value(std::optional<std::string>());
  w.key("d").begin_array().end_array();
  w.end_object();
  EXPECT_EQ(w.text(), R"({"a":-3,"b":[true,null,"x",{}],"c":null,"d":[]})");
}

TEST(JsonWriter, RefusesASecondTopLevelValue) {
  JsonWriter w;
  w.begin_array().end_array();
  EXPECT_THROW(w.number(1), std::logic_error);
}

}  // namespace
