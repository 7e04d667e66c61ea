/*
 * Pins the binary form of encoded values byte by byte and checks that decoding refuses whatever
 * does not fit it. Valid values are encoded, decoded and encoded again, and must give equal values
 * and identical bytes. Broken input must yield no value and, where asked for, a reason. The last
 * test covers method calls and reply envelopes, which are built on the same value encoding.
 */
#include <limits>
#include <optional>
#include <random>

#include <gtest/gtest.h>

#include "engine/standard_codec.h"

using namespace engine;

namespace {

// Takes ints so that the tables can mix numbers and character literals without a cast on each.
EncodableBytes bytesOf(std::initializer_list<int> v) {
  EncodableBytes out;
  for (int b : v) out.push_back(static_cast<std::uint8_t>(b));
  return out;
}

// Returns the decoded value for the caller to compare. If decoding fails, the placeholder string
// makes that comparison fail too instead of throwing on an empty optional.
EncodableValue roundTrip(const EncodableValue& v) {
  auto bytes = standard_codec::encode(v).value();
  std::string why;
  auto back = standard_codec::decode(bytes, &why);
  EXPECT_TRUE(back.has_value()) << why;
  // Decoding and encoding again must give the very same bytes.
  if (back) {
    EXPECT_EQ(standard_codec::encode(*back), bytes);
  }
  return back.value_or(EncodableValue("<failed>"));
}

}  // namespace

TEST(StandardCodec, WireFormOfScalars) {
  struct Case {
    EncodableValue value;
    EncodableBytes bytes;
  };
  // Each row is a type byte followed by its payload, lowest byte first: -2 becomes fe ff ff ff,
  // and 1 << 40 sets the sixth of eight bytes. For 1.0, seven padding bytes follow the type byte,
  // so the number starts at offset 8 and the whole takes 16 bytes. The string's size is 3, not 2,
  // because it counts UTF-8 bytes.
  const Case cases[] = {
      {EncodableValue(), bytesOf({0})},
      {EncodableValue(true), bytesOf({1})},
      {EncodableValue(false), bytesOf({2})},
      {EncodableValue(std::int32_t(-2)), bytesOf({3, 0xfe, 0xff, 0xff, 0xff})},
      {EncodableValue(std::int64_t(1) << 40), bytesOf({4, 0, 0, 0, 0, 0, 1, 0, 0})},
      // A double is aligned to 8 bytes after its type byte.
      {EncodableValue(1.0), bytesOf({6, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xf0, 0x3f})},
      {EncodableValue("hé"), bytesOf({7, 3, 'h', 0xc3, 0xa9})},
      {EncodableValue(EncodableBytes{}), bytesOf({8, 0})},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(standard_codec::encode(c.value), c.bytes);
    EXPECT_EQ(standard_codec::decode(c.bytes), c.value);
  }
}

TEST(StandardCodec, SizesUseOneThreeOrFiveBytes) {
  for (std::size_t n : {std::size_t(253), std::size_t(254), std::size_t(65535), std::size_t(65536), std::size_t(300000)}) {
    EncodableValue v(std::string(n, 'x'));
    auto bytes = standard_codec::encode(v).value();
    // The type byte plus the size: 253 fits in one byte (2 in all), 254 to 65535 need a marker and
    // two bytes (4), and 65536 upwards a marker and four bytes (6).
    const std::size_t header = n < 254 ? 2 : n <= 0xffff ? 4 : 6;
    EXPECT_EQ(bytes.size(), header + n) << n;
    EXPECT_EQ(roundTrip(v), v);
  }
}

// Four size bytes end at 2^32 - 1; a larger size is refused rather than
// cut to 32 bits (which would misframe everything after it). Checked on
// the size writer, since a 4 GiB value is too much for a test.
TEST(StandardCodec, SizesOf4GiBOrMoreAreRefused) {
  struct Case {
    std::uint64_t size;
    std::optional<EncodableBytes> bytes;
  } cases[] = {
      {0xfffe, bytesOf({254, 0xfe, 0xff})},
      {0xffffffff, bytesOf({255, 0xff, 0xff, 0xff, 0xff})},
      {std::uint64_t{1} << 32, std::nullopt},
      {(std::uint64_t{1} << 32) + 5, std::nullopt},  // would have been written as 5
      {std::numeric_limits<std::uint64_t>::max(), std::nullopt},
  };
  for (const auto& c : cases) {
    // Starts with one byte already present, to show that putSize appends after it and that a
    // refused size leaves the buffer as it was, without a stray marker.
    EncodableBytes out = bytesOf({7});
    const bool written = standard_codec::putSize(out, c.size);
    EXPECT_EQ(written, c.bytes.has_value()) << c.size;
    if (c.bytes) {
      EXPECT_EQ(EncodableBytes(out.begin() + 1, out.end()), *c.bytes) << c.size;
    } else {
      EXPECT_EQ(out, bytesOf({7})) << c.size;
    }
  }
  // Decoding the largest size stays within the input.
  std::string why;
  // The size claims 4294967295 bytes while a single one follows.
  EXPECT_FALSE(standard_codec::decode(bytesOf({7, 255, 0xff, 0xff, 0xff, 0xff, 'a'}), &why).has_value());
  EXPECT_EQ(why, "truncated");
  EXPECT_FALSE(standard_codec::decode(bytesOf({8, 255, 0xff, 0xff, 0xff, 0xff}), &why).has_value());
}

TEST(StandardCodec, RoundTripsEveryKindNested) {
  // One MiB is above 65535, so this also takes the longest size form. The fixed seed keeps the
  // content the same in every run.
  EncodableBytes large(1 << 20);
  std::mt19937 rng(7);
  for (auto& b : large) b = static_cast<std::uint8_t>(rng());
  EncodableValue v = EncodableList{
      EncodableValue(),
      EncodableValue(true),
      EncodableValue(std::numeric_limits<std::int32_t>::min()),
      EncodableValue(std::numeric_limits<std::int64_t>::max()),
      EncodableValue(-0.5),
      EncodableValue(std::numeric_limits<double>::infinity()),
      EncodableValue("日本語と emoji 😀"),
      EncodableValue(large),
      encodableMap({{"b", 1}, {"a", EncodableList{encodableMap({{"deep", "yes"}}), EncodableList{}}}}),
      // Non-string keys are allowed, and key order is kept.
      EncodableValue(EncodableMap{{EncodableValue(2), EncodableValue("two")}, {EncodableValue(1), EncodableValue()}}),
  };
  EXPECT_EQ(roundTrip(v), v);
}

TEST(StandardCodec, IntegerPicksSmallestForm) {
  // The limits of 32 bits: 2^31 is one more than the largest int32 and goes to 64 bits, while
  // -2^31 is the smallest int32 and still fits.
  EXPECT_TRUE(EncodableValue::integer(5).isInt32());
  EXPECT_TRUE(EncodableValue::integer(std::int64_t(1) << 31).isInt64());
  EXPECT_TRUE(EncodableValue::integer(-(std::int64_t(1) << 31)).isInt32());
}

TEST(StandardCodec, MalformedInputIsAnErrorNeverACrash) {
  struct Case {
    const char* what;
    EncodableBytes bytes;
  };
  // The huge counts come with almost no data: ff ff ff 7f announces 2147483647 elements and one
  // byte follows, so the count cannot be relied on for reserving memory. The map missing its value
  // has one entry whose null key is the last byte. The trailing case is a complete null followed
  // by one byte too many.
  const Case cases[] = {
      {"empty", bytesOf({})},
      {"unknown type", bytesOf({99})},
      {"typed list", bytesOf({9, 0})},
      {"int32 cut", bytesOf({3, 1, 2})},
      {"double cut in padding", bytesOf({6, 0, 0})},
      {"string longer than input", bytesOf({7, 10, 'a'})},
      {"size marker cut", bytesOf({7, 254, 1})},
      {"huge list count", bytesOf({12, 255, 0xff, 0xff, 0xff, 0x7f, 0})},
      {"huge map count", bytesOf({13, 255, 0xff, 0xff, 0xff, 0xff})},
      {"map missing value", bytesOf({13, 1, 0})},
      {"trailing bytes", bytesOf({0, 0})},
  };
  for (const auto& c : cases) {
    std::string why;
    EXPECT_FALSE(standard_codec::decode(c.bytes, &why).has_value()) << c.what;
    EXPECT_FALSE(why.empty()) << c.what;
  }
  // Every prefix of a valid message is refused cleanly.
  auto full = standard_codec::encode(encodableMap({{"k", EncodableList{1.5, "x", EncodableBytes{1, 2, 3}}}})).value();
  for (std::size_t n = 0; n < full.size(); ++n) {
    EXPECT_FALSE(standard_codec::decode(std::span(full.data(), n)).has_value()) << n;
  }
}

TEST(StandardCodec, DeepNestingIsRefused) {
  EncodableBytes bytes;
  // Each pass opens a list of one element, and the null after the loop closes the innermost. The
  // 200001 bytes are complete, so depth is the sole reason to refuse them; following them by
  // recursion could exhaust the stack.
  for (int i = 0; i < 100000; ++i) {
    bytes.push_back(12);
    bytes.push_back(1);
  }
  bytes.push_back(0);
  std::string why;
  EXPECT_FALSE(standard_codec::decode(bytes, &why).has_value());
  EXPECT_EQ(why, "nested too deeply");
}

TEST(MethodCodec, CallsAndEnvelopes) {
  MethodCall call{"notify", encodableMap({{"title", "Hi"}})};
  auto bytes = method_codec::encodeMethodCall(call).value();
  auto back = method_codec::decodeMethodCall(bytes);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->method, "notify");
  EXPECT_EQ(back->arguments, call.arguments);

  auto ok = method_codec::decodeEnvelope(method_codec::encodeSuccessEnvelope(EncodableValue(42)));
  EXPECT_TRUE(ok.ok());
  EXPECT_EQ(ok.value, EncodableValue(42));

  auto err = method_codec::decodeEnvelope(method_codec::encodeErrorEnvelope("bad_args", "参数不对"));
  EXPECT_EQ(err.kind, MethodResponse::Kind::Error);
  EXPECT_EQ(err.errorCode, "bad_args");
  EXPECT_EQ(err.errorMessage, "参数不对");
  // No details were passed when encoding, and they come back as null.
  EXPECT_TRUE(err.errorDetails.isNull());

  // A well-formed value by itself, but an integer stands where the method name should be.
  EXPECT_FALSE(method_codec::decodeMethodCall(standard_codec::encode(EncodableValue(1)).value()).has_value());
  // Unlike the other decoders, decodeEnvelope has no empty result: unreadable bytes come back as a
  // response with the code decode_error, so callers handle them like a failed call.
  EXPECT_EQ(method_codec::decodeEnvelope(bytesOf({7})).errorCode, "decode_error");
  EXPECT_EQ(method_codec::decodeEnvelope(bytesOf({})).errorCode, "decode_error");
}
