/*
 * Exercises the JSON layer as a round trip: Parser turns text into Value and Object, accessors
 * read them, and Writer turns them back into compact or indented text. Much of it checks what must
 * survive the trip, such as number text, key order and UTF-8, and what must be refused with
 * JsonError. SharedObject, tested last, hands out copies, so a change to a snapshot doesn't reach
 * it. The tests keep no common state.
 */
#include <gtest/gtest.h>

#include <ctime>

#include "json/Parser.h"
#include "json/SharedObject.h"
#include "json/Value.h"
#include "json/Writer.h"
#include "util/Errors.h"

using namespace quorvel;
using namespace quorvel::json;

// Numbers keep their decimal places and exponent, but two things are normalised: a small e becomes
// E, and the sign of zero is dropped, so -0.0 is written as 0.0.
TEST(JsonParser, NumbersSurviveReadAndWriteExactly) {
  const char* cases[][2] = {
      {"6667.0", "6667.0"},
      {"0.075", "0.075"},
      {"2.5E-8", "2.5E-8"},
      {"2.5e-8", "2.5E-8"},
      {"123456789012345678901234567890", "123456789012345678901234567890"},
      {"-18446744073709551617", "-18446744073709551617"},
      {"0", "0"},
      {"-0.0", "0.0"},
      {"1E+3", "1E+3"},
      {"0.00018510", "0.00018510"},
      // Either side of the 64-bit range, where a number stops being kept inline.
      {"9223372036854775807", "9223372036854775807"},
      {"9223372036854775808", "9223372036854775808"},
      {"-9223372036854775808", "-9223372036854775808"},
      {"-92233720368547758.09", "-92233720368547758.09"},
  };
  for (auto& c : cases) {
    Value v = Parser::parse(c[0]);
    EXPECT_EQ(v.dump(), c[1]) << c[0];
    EXPECT_EQ(Parser::parse(v.dump()), v) << c[0];
  }
}

// A repeated key keeps its first position and takes its last value: z stays in front, with 2.
TEST(JsonParser, KeyOrderSurvivesAndDuplicatesKeepTheLastValue) {
  Object o = Parser::parseObject(R"({"z":1,"a":{"y":true,"b":null},"m":[1,"x"],"z":2})");
  EXPECT_EQ(o.keys(), (std::vector<std::string>{"z", "a", "m"}));
  EXPECT_EQ(Value(o).dump(), R"({"z":2,"a":{"y":true,"b":null},"m":[1,"x"]})");
}

TEST(JsonParser, RefusesBadInputWithAPositionAndWithoutTheContent) {
  const std::string cases[] = {
      std::string("{\"secret\": \"ab\xff\"}"),  // invalid UTF-8
      "{\"secret\": \"abc\"",                   // unterminated
      "{\"secret\": 1} trailing",               // trailing text
      "",                                       // empty
      "[1,]",
      "{\"a\": 1e99999999999999}",
  };
  for (const auto& text : cases) {
    try {
      Parser::parse(text);
      ADD_FAILURE() << "accepted: " << text;
    } catch (const JsonError& e) {
      std::string m = e.what();
      EXPECT_NE(m.find("line "), std::string::npos) << m;
      EXPECT_NE(m.find("offset "), std::string::npos) << m;
      // The message gives the position but must not quote the input, whose text can hold secrets.
      EXPECT_EQ(m.find("secret"), std::string::npos) << m;
    }
  }
}

TEST(JsonParser, DeepNestingIsRefusedNotACrash) {
  // A parser that went one call deeper for each bracket without a limit would exhaust the stack
  // here and end the process, which EXPECT_THROW could not catch.
  std::string deep(100000, '[');
  EXPECT_THROW(Parser::parse(deep), JsonError);
}

TEST(JsonParser, NumbersLongerThanTheCapAreRefusedBeforeConversion) {
  const std::size_t cap = Parser::kMaxNumberLength;
  const std::string atCap(cap, '7');
  EXPECT_EQ(Parser::parse("[" + atCap + "]").asArray()[0].asNumber().toPlainString(), atCap);
  // The cap counts sign, point and exponent too, not just digits: a minus before 4096 digits makes
  // 4097 characters, and "0." before them makes 4098.
  const std::string cases[] = {
      "[" + std::string(cap + 1, '7') + "]",
      "[-" + std::string(cap, '7') + "]",
      "[0." + std::string(cap, '1') + "]",
      "{\"a\": 1E" + std::string(cap, '0') + "}",
  };
  for (const auto& text : cases) {
    try {
      Parser::parse(text);
      ADD_FAILURE() << "accepted a number of " << text.size() << " bytes";
    } catch (const JsonError& e) {
      EXPECT_NE(std::string(e.what()).find("a number longer than 4096 characters"),
                std::string::npos)
          << e.what();
    }
  }
  // A megabyte of digits is refused as fast as it is read: the conversion, whose cost grows
  // with the square of the length, never starts.
  const std::string huge = "{\"apiPassword\": 1" + std::string(1024 * 1024, '9') + "}";
  // std::clock() counts the processor time of this process, so a busy machine doesn't break the
  // limit the way wall time could.
  const std::clock_t start = std::clock();
  EXPECT_THROW(Parser::parseObject(huge), JsonError);
  EXPECT_LT(static_cast<double>(std::clock() - start) / CLOCKS_PER_SEC, 0.5);
}

TEST(JsonParser, StringsWithEscapesAndUnicode) {
  Value v = Parser::parse(R"(["a\"b\\c\n\u00e9\ud83d\ude00"])");
  // The escapes d83d and de00 are a surrogate pair for one character, so they have to become the
  // four UTF-8 bytes F0 9F 98 80 and not two three-byte sequences.
  EXPECT_EQ(v.asArray()[0].asString(), "a\"b\\c\n\xC3\xA9\xF0\x9F\x98\x80");
  EXPECT_EQ(v.dump(), "[\"a\\\"b\\\\c\\n\xC3\xA9\xF0\x9F\x98\x80\"]");
}

TEST(JsonWriter, PrettyAndCompactForms) {
  Object o{{"a", 1}, {"b", Object{}}, {"c", Array{}}, {"d", Array{Value(true), Value()}}};
  EXPECT_EQ(Value(o).dump(), R"({"a":1,"b":{},"c":[],"d":[true,null]})");
  EXPECT_EQ(
      Value(o).pretty(),
      "{\n  \"a\": 1,\n  \"b\": {},\n  \"c\": [],\n  \"d\": [\n    true,\n    null\n  ]\n}\n");
  EXPECT_EQ(Value(Object{}).pretty(), "{}\n");
}

TEST(JsonWriter, IndentingCompactTextGivesThePrettyForm) {
  const Value cases[] = {
      Value(Object{}),
      Value(Array{}),
      Value("plain"),
      Parser::parse("-12.5"),
      Parser::parse(R"({"a":1,"b":{},"c":[],"d":[true,null,[[]],{"e":{}}],"f":{"g":[1,2]}})"),
      // Structure characters, quotes and backslashes inside strings and keys are text.
      Value(Object{{"k{[:,\"]}", Array{Value("x\\"), Value("\\\""), Value("{\"a\": [1, 2]},"),
                                       Value(std::string("\x01\n\t\xc3\xa9\xf0\x9f\x98\x80\\"))}},
                   {"", Value("")},
                   {"\\", Object{{"\"", Value(0)}}}}),
      Parser::parse(R"([12345678901234567890,2.5E-8,1.10,-0,"\u0000"])"),
  };
  for (const Value& value : cases) {
    std::string pretty = value.pretty();
    // pretty() ends with a newline and Writer::indent() does not, so it is removed before
    // comparing.
    pretty.pop_back();
    EXPECT_EQ(Writer::indent(value.dump()), pretty) << value.dump();
  }
}

TEST(JsonWriter, InvalidUtf8IsWrittenAsReplacementCharacter) {
  // The literals are split before b because a hex escape takes in every hex digit that follows it.
  // Each stray byte gives one replacement character, and so does the cut-off lead byte C3 at the
  // end.
  Value v(
      std::string("a\xff\xfe"
                  "b\xc3"));
  EXPECT_EQ(v.dump(),
            "\"a\xEF\xBF\xBD\xEF\xBF\xBD"
            "b\xEF\xBF\xBD\"");
  EXPECT_EQ(Value(std::string("\x01\x7f")).dump(), "\"\\u0001\\u007f\"");
}

TEST(JsonValue, EqualityComparesNumbersByValue) {
  EXPECT_EQ(Parser::parse(R"({"a":1,"b":[2.50]})"), Parser::parse(R"({"b":[2.5],"a":1.0})"));
  EXPECT_FALSE(Parser::parse(R"({"a":1})") == Parser::parse(R"({"a":"1"})"));
  // A member holding null is not the same as a missing member.
  EXPECT_FALSE(Parser::parse(R"({"a":1})") == Parser::parse(R"({"a":1,"b":null})"));
  EXPECT_FALSE(Parser::parse("[1,2]") == Parser::parse("[2,1]"));
}

// Missing and null members give the default, and so does a value that can't be read as the wanted
// type, such as "yes" for a boolean. Fractions are cut toward zero: 12.9 gives 12 and -3.7 gives
// -3.
TEST(JsonValue, SettingReadingRules) {
  Object o = Parser::parseObject(
      R"({"n":null,"t":"x","num":12.9,"s":" 42 ","b":"TRUE","bf":"False","bad":"yes","arr":[1],"neg":-3.7})");
  EXPECT_EQ(o.getText("missing", "d"), "d");
  EXPECT_EQ(o.getText("n", "d"), "d");
  EXPECT_EQ(o.getText("t"), "x");
  EXPECT_EQ(o.getText("num"), "12.9");
  EXPECT_EQ(o.getText("arr"), "[1]");
  EXPECT_TRUE(o.getBool("b", false));
  EXPECT_FALSE(o.getBool("bf", true));
  EXPECT_TRUE(o.getBool("bad", true));
  EXPECT_EQ(o.getInt("num", 0), 12);
  EXPECT_EQ(o.getInt("neg", 0), -3);
  EXPECT_EQ(o.getInt("s", 0), 42);
  EXPECT_EQ(o.getInt("t", 7), 7);
  EXPECT_EQ(o.getInt("arr", 7), 7);
}

TEST(JsonValue, TypedAccessOfTheWrongTypeThrows) {
  Value v("text");
  EXPECT_THROW(v.asObject(), JsonError);
  EXPECT_THROW(v.asNumber(), JsonError);
  EXPECT_THROW(Object{}.at("x"), JsonError);
}

TEST(SharedObject, CopiesAreDeep) {
  SharedObject shared(Object{{"list", Array{Value("a")}}});
  Object copy = shared.snapshot();
  copy["list"].asArray().push_back("b");
  EXPECT_EQ(shared.snapshot().at("list").asArray().size(), 1u);
  shared.update([](Object& o) { o.set("k", 1); });
  EXPECT_EQ(shared.getInt("k", 0), 1);
}
