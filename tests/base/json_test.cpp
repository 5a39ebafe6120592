#include "base/json.h"

#include <gtest/gtest.h>

#include "base/json_value_writer.h"

namespace hm {
namespace {

struct Inner {
  std::string name;
  int64_t n = 0;
};
// n is left out when it is 0, so {"b", 0} is written as {"name":"b"}.
void EncodeJSON(json::Writer& w, const Inner& v) {
  w.BeginObject().Field("name", v.name).FieldOmitEmpty("n", v.n).EndObject();
}
// Each call takes a key and its destination and can be followed by the next; err() ends the chain
// with the outcome.
Error DecodeJSON(const json::Value& v, Inner& out) {
  return json::ObjectReader(v)("name", out.name)("n", out.n).err();
}

struct Outer {
  std::string zeta;
  bool alpha = false;
  std::vector<Inner> items;
  std::map<std::string, int> counts;
  std::vector<std::string> tags;
};
// Fields come out in the order written here, so changing it changes the output. Empty items and
// counts still appear as [] and {}, but empty tags vanish because of FieldOmitEmpty.
void EncodeJSON(json::Writer& w, const Outer& v) {
  w.BeginObject()
      .Field("zeta", v.zeta)
      .Field("alpha", v.alpha)
      .Field("items", v.items)
      .Field("counts", v.counts)
      .FieldOmitEmpty("tags", v.tags)
      .EndObject();
}
Error DecodeJSON(const json::Value& v, Outer& out) {
  return json::ObjectReader(v)("zeta", out.zeta)("alpha", out.alpha)("items", out.items)(
             "counts", out.counts)("tags", out.tags)
      .err();
}

TEST(JSONWriter, DeclaredOrderIndentAndCompact) {
  // counts is given as y, x but is a std::map, so it is written as x, y.
  Outer o{"z", true, {{"a", 1}, {"b", 0}}, {{"y", 2}, {"x", 1}}, {}};
  EXPECT_EQ(json::Encode(o),
            R"({"zeta":"z","alpha":true,"items":[{"name":"a","n":1},{"name":"b"}],)"
            R"("counts":{"x":1,"y":2}})");
  EXPECT_EQ(json::Encode(Outer{}, {.indent = true}),
            "{\n  \"zeta\": \"\",\n  \"alpha\": false,\n  \"items\": [],\n  \"counts\": {}\n}");
  EXPECT_EQ(json::Encode(o, {.indent = true}),
            "{\n  \"zeta\": \"z\",\n  \"alpha\": true,\n  \"items\": [\n    {\n"
            "      \"name\": \"a\",\n      \"n\": 1\n    },\n    {\n      \"name\": \"b\"\n"
            "    }\n  ],\n  \"counts\": {\n    \"x\": 1,\n    \"y\": 2\n  }\n}");
}

TEST(JSONWriter, StringEscapes) {
  // Quotes, backslashes and control characters are escaped in both modes, <, > and & only with
  // escapeHTML. The valid two-byte character at the end passes through unchanged.
  const std::string tricky = "<a href=\"x\">&</a>\n\t\x01\\ \xe2\x80\xa8\xe2\x80\xa9 \xff \xc3\xa9";
  // Go's bytes: U+2028/U+2029 are always escaped, an invalid byte becomes \ufffd.
  EXPECT_EQ(json::Encode(tricky),
            "\"<a href=\\\"x\\\">&</a>\\n\\t\\u0001\\\\ \\u2028\\u2029 \\ufffd "
            "\xc3\xa9\"");
  EXPECT_EQ(json::Encode(tricky, {.escapeHTML = true}),
            "\"\\u003ca href=\\\"x\\\"\\u003e\\u0026\\u003c/a\\u003e\\n\\t\\u0001\\\\ "
            "\\u2028\\u2029 \\ufffd \xc3\xa9\"");
}

// Exponents are kept for very large and very small values: 2500000 stays plain here, while
// Sprintf's %v writes 2.5e+06.
TEST(JSONWriter, NumbersAsGoWritesThem) {
  struct Case {
    double v;
    const char* want;
  };
  const Case cases[] = {
      {0, "0"},       {2500000, "2500000"},      {1.5, "1.5"}, {-0.25, "-0.25"}, {1e21, "1e+21"},
      {1e-7, "1e-7"}, {123456.789, "123456.789"}};
  for (const auto& c : cases) EXPECT_EQ(json::Encode(c.v), c.want) << c.v;
  // This is -(2^53 + 1), which a double cannot hold, so the value would change if integers were
  // written by way of one.
  EXPECT_EQ(json::Encode(int64_t{-9007199254740993}), "-9007199254740993");
}

// However deep a parsed value nests, checking and writing it take no stack
// per level (a recursive writer overflowed the stack here).
TEST(JSONValue, DeepNestingIsMeasuredAndWrittenWithoutRecursion) {
  const int levels = 200000;
  std::string text = std::string(levels, '[') + "1" + std::string(levels, ']');
  auto deep = json::Parse(text);
  ASSERT_TRUE(deep) << deep.error().message();
  EXPECT_TRUE(json::NestedDeeperThan(*deep, 32));
  json::Writer w;
  json::WriteValue(w, *deep);
  EXPECT_EQ(w.str(), text);

  // Arrays and objects count as one level each and a scalar as none. {"a":[{}]} has three levels,
  // so it is deeper than 2 but not deeper than 3.
  struct Case {
    const char* text;
    int limit;
    bool deeper;
  } cases[] = {
      {"1", 0, false},
      {"[]", 1, false},
      {"[]", 0, true},
      {R"({"a":[{}]})", 3, false},
      {R"({"a":[{}]})", 2, true},
      {R"([1,[2,[3]],4])", 3, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(json::NestedDeeperThan(*json::Parse(c.text), c.limit), c.deeper) << c.text;

  json::Writer indented({.indent = true});
  // b stands first in the text but a comes first in the output: a parsed object is written with
  // sorted keys, not in source order.
  json::WriteValue(indented, *json::Parse(R"({"b":[1,{"c":null}],"a":"x"})"));
  EXPECT_EQ(indented.str(),
            "{\n  \"a\": \"x\",\n  \"b\": [\n    1,\n    {\n      \"c\": null\n    }\n  ]\n}");
}

// Keys match whatever their case, the unknown "extra" is skipped, and null is accepted for a list.
// With both ZETA and zeta present, the value of zeta is the one that stays.
TEST(JSONReader, LenientDecoding) {
  Outer o;
  Error err = json::Unmarshal(
      R"({"ZETA": "upper", "zeta": "exact", "Alpha": true, "extra": {"deep": [1]},
          "items": [{"NAME": "i", "n": 3}, null], "counts": {"k": 4}, "tags": null})",
      o);
  ASSERT_FALSE(err) << err.message();
  EXPECT_EQ(o.zeta, "exact");
  EXPECT_TRUE(o.alpha);
  // The null element is no error and still takes a place in the list.
  ASSERT_EQ(o.items.size(), 2u);
  EXPECT_EQ(o.items[0].name, "i");
  EXPECT_EQ(o.items[0].n, 3);
  EXPECT_EQ(o.counts.at("k"), 4);
}

TEST(JSONReader, Errors) {
  const char* bad[] = {
      "",                                   // empty
      "{\"zeta\": 1}",                      // number into string
      "{\"alpha\": \"yes\"}",               // string into bool
      "{\"items\": [{\"n\": 1.5}]}",        // fraction into integer
      "{\"counts\": {\"k\": 3000000000}}",  // overflows int
      "{\"zeta\": \"x\"} trailing",
      "[1, 2",
  };
  for (const char* text : bad) {
    // A fresh object for each text, so that nothing a failed decode stored can reach the next
    // case.
    Outer o;
    EXPECT_TRUE(json::Unmarshal(text, o)) << text;
  }
}

}  // namespace
}  // namespace hm

namespace hm::json {

// A streamed member reads as Parse reads the whole document: the elements
// handed on, put back into the array of the last member of that name, give
// the same document, and a document Parse refuses is refused with the same
// error.
TEST(JSONStreaming, ElementsAreHandedOnAsParseWouldReadThem) {
  const char* docs[] = {
      R"({"a":1,"files":[{"path":"x","size":1},{"path":"y","n":[1,[2,{"z":null}]]}],"b":[3]})",
      R"({"files":[1,"two",null,true,2.5,[],{}]})",
      R"({"files":[]})",
      R"({"files":[{"path":"x"}],"files":[{"path":"y"}]})",  // the last one counts
      R"({"files":[{"path":"x"}],"files":7})",
      R"({"files":{"path":"x"}})",
      R"({"Files":[{"path":"x"}]})",
      R"({"inner":{"files":[1,2]},"list":[{"files":[3]}]})",
      R"([{"files":[1]}])",
      R"({"files":[{"path":"x"},]})",
      R"({"files":[{"path":"x"}]} trailing)",
      "{\"files\":[{\"path\":\"\xff\"}]}",
      R"("files")",
  };
  for (std::string_view doc : docs) {
    SCOPED_TRACE(doc);
    std::vector<Value> last;
    int arrays = 0;
    auto got = ParseStreaming(doc, {.key = "files",
                                    .onArray =
                                        [&] {
                                          arrays++;
                                          last.clear();
                                        },
                                    .onElement = [&](Value&& v) { last.push_back(std::move(v)); }});
    auto want = Parse(doc);
    ASSERT_EQ(got.has_value(), want.has_value());
    if (!want) {
      EXPECT_EQ(got.error().message(), want.error().message());
      continue;
    }
    if (got->is_object() && got->contains("files") && (*got)["files"].is_array()) {
      EXPECT_TRUE((*got)["files"].empty()) << "the elements are not kept";
      EXPECT_GT(arrays, 0);
      (*got)["files"] = Value(last);
    }
    EXPECT_EQ(*got, *want);
  }
}

}  // namespace hm::json
