/*
 * Checks a set of JSON readers against tables that pair a JSON literal with the result each reader
 * must give: text forms, three integer readers of differing strictness, booleans, fields, server
 * times and the depth-limited parser. The tables parse with the JSON library itself, so a reader's
 * result does not depend on the project's own parse. The last test chains a reader into the time
 * conversion, because extreme values reach it that way.
 */
#include <gtest/gtest.h>

#include "core/json_read.h"

using namespace json_read;

TEST(JsonRead, TextForm) {
  struct Case {
    const char* json;
    const char* text;
  };
  // A real stays recognisable as one: 2.0 keeps its ".0" and 1e20 is written out in full, while
  // 1e21 switches to an exponent. 18446744073709551615 is 2^64-1, which no signed 64-bit integer
  // can hold.
  const Case cases[] = {
      {"null", ""},         {"\"abc\"", "abc"},    {"12", "12"},          {"-7", "-7"},
      {"2.0", "2.0"},       {"2.5", "2.5"},        {"0.1", "0.1"},        {"1e21", "1e+21"},
      {"1e20", "100000000000000000000.0"},         {"0.000001", "0.000001"}, {"1e-7", "1e-7"},
      {"-1.5e-9", "-1.5e-9"}, {"true", "true"},    {"false", "false"},    {"[1,\"a\"]", "[1,\"a\"]"},
      {"18446744073709551615", "18446744073709551615"},
  };
  for (const auto& c : cases) EXPECT_EQ(textFormUtf8(Json::parse(c.json)), c.text) << c.json;
}

TEST(JsonRead, IntegerReaders) {
  struct Case {
    const char* json;
    std::int64_t orParsed, orTruncated, only;
  };
  // Text counts only if all of it, once trimmed, is an integer, so "0x10" gives 16 and "12abc"
  // gives 0. Reals are cut toward zero by the truncating reader alone, and 1e300 stops at
  // INT64_MAX.
  const Case cases[] = {
      {"12", 12, 12, 12},
      {"\"1024\"", 1024, 1024, 0},
      {"\" 42 \"", 42, 42, 0},
      {"\"0x10\"", 16, 16, 0},
      {"\"12abc\"", 0, 0, 0},
      {"2.0", 0, 2, 0},  // the text form "2.0" is not an integer
      {"3.9", 0, 3, 0},
      {"-3.9", 0, -3, 0},
      {"\"9223372036854775808\"", 0, 0, 0},  // overflow
      {"\"-9223372036854775808\"", INT64_MIN, INT64_MIN, 0},
      {"true", 0, 0, 0},
      {"null", 0, 0, 0},
      {"{}", 0, 0, 0},
      {"1e300", 0, INT64_MAX, 0},
  };
  for (const auto& c : cases) {
    auto v = Json::parse(c.json);
    EXPECT_EQ(intOrParsed(v), c.orParsed) << c.json;
    EXPECT_EQ(intOrTruncated(v), c.orTruncated) << c.json;
    EXPECT_EQ(intOnly(v), c.only) << c.json;
  }
}

TEST(JsonRead, BooleansTimesFieldsAndParsing) {
  EXPECT_TRUE(trueOnly(Json(true)));
  EXPECT_FALSE(trueOnly(Json("true")));
  EXPECT_FALSE(trueOnly(Json(1)));

  EXPECT_EQ(serverTimeMs(1700000000), 1700000000000);
  // The border is 10^12: one below it is still seconds and gets multiplied by 1000.
  EXPECT_EQ(serverTimeMs(999999999999), 999999999999000);
  EXPECT_EQ(serverTimeMs(1000000000000), 1000000000000);

  auto obj = Json::parse(R"({"a":1})");
  EXPECT_EQ(field(obj, "a"), Json(1));
  EXPECT_TRUE(field(obj, "b").is_null());
  EXPECT_TRUE(field(Json::array(), "a").is_null());

  EXPECT_TRUE(parse("{bad").is_discarded());
  const std::string deep = std::string(50000, '[') + std::string(50000, ']');
  EXPECT_TRUE(parse(deep).is_discarded());
  // Exactly kMaxParseDepth levels must still parse.
  const std::string fine = std::string(kMaxParseDepth, '[') + std::string(kMaxParseDepth, ']');
  EXPECT_FALSE(parse(fine).is_discarded());
  // Brackets inside strings do not count.
  EXPECT_FALSE(parse("[\"" + std::string(1000, '[') + "\\\"\"]").is_discarded());
  EXPECT_EQ(parse(QStringLiteral("{\"k\":\"日本\"}"))["k"], "日本");
  // Key order is kept as written.
  EXPECT_EQ(dump(parse(R"({"z":1,"a":2})")), R"({"z":1,"a":2})");
}

TEST(JsonRead, ServerTimesNeverOverflow) {
  constexpr std::int64_t kMax = INT64_MAX;
  constexpr std::int64_t kMin = INT64_MIN;
  constexpr std::int64_t kLowestSeconds = kMin / 1000;  // the last whose milliseconds fit
  struct Case {
    std::int64_t time;
    std::int64_t ms;
  } cases[] = {
      {std::int64_t{1} << 62, std::int64_t{1} << 62},  // at or above 10^12: already milliseconds
      {kMax, kMax},
      {-5, -5000},
      {kLowestSeconds, kLowestSeconds * 1000},
      {kLowestSeconds - 1, 0},  // would wrap around: no time
      {-(std::int64_t{1} << 62), 0},
      {kMin, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(serverTimeMs(c.time), c.ms) << c.time;
  // The same through the lenient reader a record uses.
  EXPECT_EQ(serverTimeMs(intOrTruncated(Json::parse("-4.611686018427388e18"))), 0);
  EXPECT_EQ(serverTimeMs(intOrTruncated(Json::parse("\"-9223372036854775808\""))), 0);
}
