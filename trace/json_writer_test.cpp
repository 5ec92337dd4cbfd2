/*
 * Compares the writer's whole text for nested objects and arrays in both layouts, so that commas,
 * blanks, indentation and line breaks are all fixed at once.
 */
#include "trace/json_writer.h"

#include <gtest/gtest.h>

namespace kpz::trace {
namespace {

TEST(JsonWriter, LaysOutNestedMembersAndEscapesStrings) {
  JsonWriter json;
  json.beginObject();
  json.key("text");
  // The blank after \x01 ends the escape, which would otherwise take in any hexadecimal digits
  // that follow. The last character is several bytes of UTF-8 and must come out unchanged.
  json.value("a \"quoted\" \\ line\n\x01 ░");
  json.key("list");
  json.beginArray();
  json.value(1);
  // Two decimals are written even where one would do: 2.50.
  json.value(2.5, 2);
  json.null();
  json.endArray();
  json.key("empty");
  json.beginObject();
  json.endObject();
  json.key("flag");
  json.value(false);
  json.endObject();
  EXPECT_EQ(json.text(),
            "{\n"
            "  \"text\": \"a \\\"quoted\\\" \\\\ line\\n\\u0001 ░\",\n"
            "  \"list\": [\n"
            "    1,\n"
            "    2.50,\n"
            "    null\n"
            "  ],\n"
            "  \"empty\": {},\n"
            "  \"flag\": false\n"
            "}");
}

TEST(JsonWriter, KeepsWhatBeginsOnOneLineOnIt) {
  JsonWriter json;
  json.beginObject();
  json.key("rows");
  json.beginArray();
  json.beginObject(JsonWriter::Layout::kOneLine);
  json.member("tx", 1);
  json.key("at");
  json.number("0.5");
  json.key("list");
  // Begun with the default layout, yet written as [2, 3], because the object around it is on one
  // line.
  json.beginArray();
  json.value(2);
  json.value(3);
  json.endArray();
  json.endObject();
  // An empty object as a second element still gets its comma and its own line from the array.
  json.beginObject(JsonWriter::Layout::kOneLine);
  json.endObject();
  json.endArray();
  json.key("none");
  json.beginArray();
  json.endArray();
  json.endObject();
  EXPECT_EQ(json.text(),
            "{\n"
            "  \"rows\": [\n"
            "    {\"tx\": 1, \"at\": 0.5, \"list\": [2, 3]},\n"
            "    {}\n"
            "  ],\n"
            "  \"none\": []\n"
            "}");
}

}  // namespace
}  // namespace kpz::trace
