#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "encodable_value.h"

namespace engine {

// The standard message codec: a type byte, then the value. Sizes below 254
// take one byte, below 2^16 the marker 254 and two bytes, else 255 and four;
// doubles are aligned to 8 bytes from the start of the message; all numbers
// little-endian.
namespace standard_codec {

// The largest size (of a string, a byte array, a list or a map) the four
// size bytes can carry.
inline constexpr std::uint64_t kMaxSize = 0xffffffff;

// Encodes `value`. A size above kMaxSize cannot be written: the value is
// refused (nullopt, and `out` left as it was) rather than sent with a
// size cut to 32 bits that would misframe everything after it.
std::optional<EncodableBytes> encode(const EncodableValue& value, std::string* error = nullptr);
bool encodeInto(const EncodableValue& value, EncodableBytes& out, std::string* error = nullptr);
// Appends the wire form of `size`; false when it is above kMaxSize.
bool putSize(EncodableBytes& out, std::uint64_t size);

// Decodes exactly one value filling the whole input. A truncated, malformed
// or over-deep message gives nullopt and, when asked, a reason.
std::optional<EncodableValue> decode(std::span<const std::uint8_t> bytes, std::string* error = nullptr);

// Reads one value starting at `offset` (advanced past it); used by the
// method codec, which puts several values after one another.
std::optional<EncodableValue> decodeAt(std::span<const std::uint8_t> bytes, std::size_t& offset,
                                       std::string* error = nullptr);

}  // namespace standard_codec

// A method call: its name and arguments.
struct MethodCall {
  std::string method;
  EncodableValue arguments;
};

// What a method call came back with.
struct MethodResponse {
  enum class Kind { Success, Error, NotImplemented };
  Kind kind = Kind::NotImplemented;
  EncodableValue value;  // the result on success
  std::string errorCode;
  std::string errorMessage;
  EncodableValue errorDetails;

  bool ok() const { return kind == Kind::Success; }
  static MethodResponse success(EncodableValue v) { return {Kind::Success, std::move(v), {}, {}, {}}; }
  static MethodResponse error(std::string code, std::string message, EncodableValue details = {}) {
    return {Kind::Error, {}, std::move(code), std::move(message), std::move(details)};
  }
  static MethodResponse notImplemented() { return {}; }
};

// The standard method codec: a call is the method name then the arguments;
// a reply envelope is 0 and the result, or 1, code, message and details.
namespace method_codec {

// nullopt when the arguments cannot be encoded (a size above kMaxSize).
std::optional<EncodableBytes> encodeMethodCall(const MethodCall& call, std::string* error = nullptr);
std::optional<MethodCall> decodeMethodCall(std::span<const std::uint8_t> bytes, std::string* error = nullptr);

// An answer that cannot be encoded becomes the error envelope
// "encode_error".
EncodableBytes encodeSuccessEnvelope(const EncodableValue& result);
EncodableBytes encodeErrorEnvelope(const std::string& code, const std::string& message,
                                   const EncodableValue& details = {});
// An envelope that cannot be read comes back as an error response with the
// code "decode_error".
MethodResponse decodeEnvelope(std::span<const std::uint8_t> bytes);

}  // namespace method_codec

}  // namespace engine
