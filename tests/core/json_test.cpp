// The strict JSON reader on hostile texts: nesting, width, NUL bytes, and what a shape keeps.
#include <gtest/gtest.h>

#include <string>

#include "core/json.hpp"

namespace nk {
namespace {

std::string nested(std::size_t levels, std::string_view inner = "1") {
  std::string text;
  for (std::size_t i = 0; i < levels; ++i) text += "{\"k\":";
  text += inner;
  text.append(levels, '}');
  return text;
}

// {"k0":0,"k1":0,...}: one object with `count` keys.
std::string wide(std::size_t count, std::string_view extra = {}) {
  std::string text = "{";
  text += extra;
  for (std::size_t i = 0; i < count; ++i) {
    if (i > 0 || !extra.empty()) text += ',';
    text += "\"k" + std::to_string(i) + "\":0";
  }
  text += '}';
  return text;
}

TEST(StrictJson, NestingEndsTheReadPastTheLimit) {
  struct Case {
    std::string text;
    bool reads;
  };
  const Case cases[] = {
      {nested(kJsonNestingLimit), true},
      {nested(kJsonNestingLimit + 1), false},
      {std::string(kJsonNestingLimit, '[') + std::string(kJsonNestingLimit, ']'), true},
      {std::string(kJsonNestingLimit + 1, '[') + std::string(kJsonNestingLimit + 1, ']'), false},
      // 100,000 levels: a stack overflow for a reader (or a destructor) that recurses.
      {nested(100'000), false},
      {"{\"files\":[],\"x\":" + std::string(300'000, '[') + std::string(300'000, ']') + "}", false},
  };
  const JsonShape nothing;
  for (const Case& c : cases) {
    const auto whole = parse_json_strict(c.text);
    const auto shaped = parse_json_strict(c.text, nothing);
    EXPECT_EQ(whole.has_value(), c.reads) << c.text.size();
    EXPECT_EQ(shaped.has_value(), c.reads) << c.text.size();
    if (!c.reads) {
      ASSERT_FALSE(whole);
      EXPECT_EQ(whole.error(), "recursion limit exceeded");
    }
  }
}

TEST(StrictJson, AWideObjectReadsInLinearTime) {
  // A million keys: a search per insert makes this quadratic (hours); linear, it takes well
  // under a second.
  const std::string text = wide(1'000'000);
  const auto whole = parse_json_strict(text);
  ASSERT_TRUE(whole) << whole.error();
  EXPECT_EQ(whole->size(), 1'000'000u);
  EXPECT_EQ((*whole)["k999999"], 0);
  const JsonShape one_key{{{"k7", nullptr}}, nullptr};
  const auto shaped = parse_json_strict(text, one_key);
  ASSERT_TRUE(shaped) << shaped.error();
  EXPECT_EQ(dump_compact(*shaped), R"({"k7":0})");
  // Repeats are still found, whichever way the object is kept.
  const auto repeated = parse_json_strict(wide(200'000, "\"k199999\":1"));
  ASSERT_FALSE(repeated);
  EXPECT_EQ(repeated.error(), "duplicate field `k199999`");
}

TEST(StrictJson, AShapeKeepsOnlyWhatItLists) {
  const JsonShape entry{{{"path", nullptr}, {"size", nullptr}}, nullptr};
  const JsonShape list{{}, &entry};
  const JsonShape document{{{"files", &list}}, &list};
  struct Case {
    const char* text;
    const char* kept;  // compact form of what was kept, or the failure text
  };
  const Case cases[] = {
      {R"({"files":[{"path":"a","x":{"y":[1]},"size":2}],"v":1})", R"({"files":[{"path":"a","size":2}]})"},
      // A listed key's container is kept empty: enough to say what type it is.
      {R"({"files":[{"path":{"deep":[1,2]},"size":[3,[4]]}]})", R"({"files":[{"path":{},"size":[]}]})"},
      {R"([[{"path":"a","other":1},["b",2,{"z":1}]]])", R"([[{"path":"a"},["b",2,{}]]])"},
      // Unlisted keys are dropped unread, repeats included; listed ones may not repeat.
      {R"({"v":1,"v":2,"files":[]})", R"({"files":[]})"},
      {R"({"files":[{"path":"a","path":"b"}]})", "duplicate field `path`"},
      {R"({"files":[],"files":[]})", "duplicate field `files`"},
      {"5", "5"},
  };
  for (const Case& c : cases) {
    const auto read = parse_json_strict(c.text, document);
    EXPECT_EQ(read ? dump_compact(*read) : read.error(), c.kept) << c.text;
  }
}

TEST(StrictJson, AStreamedListHandsOnEachElementAndKeepsNone) {
  const JsonShape entry{{{"path", nullptr}}, nullptr};
  const JsonShape list{{}, &entry, true};
  const JsonShape document{{{"files", &list}}, &list};
  std::vector<std::string> handed;
  const auto collect = [&](Json& item) {
    handed.push_back(dump_compact(item));
    item = "taken";  // the reader may take the element apart
  };
  const auto read = parse_json_strict(R"({"files":[{"path":"a","x":1},["b",{"c":2}],3],"v":1})", document, collect);
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(dump_compact(*read), R"({"files":[]})");
  EXPECT_EQ(handed, (std::vector<std::string>{R"({"path":"a"})", R"(["b",{}])", "3"}));

  // Elements handed on before a fault later in the text do not make the read a success.
  handed.clear();
  EXPECT_FALSE(parse_json_strict(R"({"files":[{"path":"a"},{"path":"b"}],)", document, collect));
  EXPECT_EQ(handed.size(), 2u);
  // Without a reader the list is kept as any other.
  EXPECT_EQ(dump_compact(parse_json_strict(R"({"files":[{"path":"a"}]})", document).value()), R"({"files":[{"path":"a"}]})");
}

TEST(StrictJson, NothingButWhiteSpaceFollowsTheDocumentNotEvenANul) {
  const std::string texts[] = {
      std::string("{}\0", 3),
      std::string("{}\0junk", 7),
      std::string("{\"a\":1}\0{\"b\":2}", 15),
      std::string("\0{}", 3),
      std::string("{\"a\":\"x\0y\"}", 11),
  };
  for (const std::string& text : texts) {
    EXPECT_FALSE(parse_json_strict(text)) << text.size();
    EXPECT_FALSE(parse_json_strict(text, JsonShape{})) << text.size();
  }
  // The escaped form is a string like any other.
  const auto escaped = parse_json_strict(R"({"a":"x\u0000y"})");
  ASSERT_TRUE(escaped);
  EXPECT_EQ((*escaped)["a"].get<std::string>(), std::string("x\0y", 3));
}

}  // namespace
}  // namespace nk
