/*
 * Turns EncodableValue trees into the standard binary message form and back, and builds method
 * calls and reply envelopes from several such values in a row. Writing appends to one buffer;
 * reading moves one offset through a span, so each value starts where the last one ended. Padding
 * before doubles is counted from the start of the whole buffer, so the envelope code passes the
 * full message with an offset and not a slice of it. Failures travel up as false or nullopt, with
 * a reason in the optional error string.
 */
#include "standard_codec.h"

#include <bit>
#include <cstring>

namespace engine {
namespace {

// These numbers are the type bytes on the wire, so changing one breaks every peer. The writer uses
// only the types the reader accepts; the large integer and the typed number lists are named so
// that the reader can refuse them with their own reason.
enum Type : std::uint8_t {
  kNull = 0,
  kTrue = 1,
  kFalse = 2,
  kInt32 = 3,
  kInt64 = 4,
  kLargeInt = 5,
  kFloat64 = 6,
  kString = 7,
  kUInt8List = 8,
  kInt32List = 9,
  kInt64List = 10,
  kFloat64List = 11,
  kList = 12,
  kMap = 13,
  kFloat32List = 14,
};

// Deeper nesting than this is refused rather than risking the stack.
constexpr int kMaxDepth = 256;

// putRaw and Reader::raw copy numbers as they lie in memory, which is the little-endian wire order
// only on such a host.
static_assert(std::endian::native == std::endian::little, "the codec writes the host's byte order");

template <typename T>
void putRaw(EncodableBytes& out, T v) {
  std::uint8_t buf[sizeof(T)];
  std::memcpy(buf, &v, sizeof(T));
  out.insert(out.end(), buf, buf + sizeof(T));
}

// Pads with zeros up to the next multiple of `alignment`. A double written first has its type byte
// at 0, zeros at 1 to 7 and its number at 8.
void align(EncodableBytes& out, std::size_t alignment) {
  while (out.size() % alignment != 0) out.push_back(0);
}

// A cursor over one message. pos_ must never pass the end, or remaining() would wrap round to a
// huge number and let reads run out of bounds; decodeAt checks the starting offset and each read
// checks what is left before it moves.
class Reader {
 public:
  Reader(std::span<const std::uint8_t> bytes, std::size_t offset) : bytes_(bytes), pos_(offset) {}

  std::size_t pos() const { return pos_; }
  std::size_t remaining() const { return bytes_.size() - pos_; }
  const std::string& error() const { return error_; }

  bool fail(const char* why) {
    // The first reason is kept. The false result lets callers fail and return in one statement.
    if (error_.empty()) error_ = why;
    return false;
  }

  bool byte(std::uint8_t& out) {
    if (remaining() < 1) return fail("truncated");
    out = bytes_[pos_++];
    return true;
  }

  template <typename T>
  bool raw(T& out) {
    if (remaining() < sizeof(T)) return fail("truncated");
    std::memcpy(&out, bytes_.data() + pos_, sizeof(T));
    pos_ += sizeof(T);
    return true;
  }

  // The counterpart of putSize: the bytes 254, 44, 1 give 300. A longer form than needed is
  // accepted as well, so 254, 5, 0 gives 5.
  bool size(std::size_t& out) {
    std::uint8_t b = 0;
    if (!byte(b)) return false;
    if (b < 254) {
      out = b;
    } else if (b == 254) {
      std::uint16_t v = 0;
      if (!raw(v)) return false;
      out = v;
    } else {
      std::uint32_t v = 0;
      if (!raw(v)) return false;
      out = v;
    }
    return true;
  }

  // Skips the padding without looking at its bytes. At position 9 it skips 7 and lands on 16.
  bool alignTo(std::size_t alignment) {
    std::size_t mod = pos_ % alignment;
    if (mod == 0) return true;
    std::size_t skip = alignment - mod;
    if (remaining() < skip) return fail("truncated");
    pos_ += skip;
    return true;
  }

  // Hands out a pointer into the input, not a copy, so callers copy the bytes while the input is
  // still there. Comparing `n` with what is left avoids the overflow that pos_ + n could have.
  bool take(std::size_t n, const std::uint8_t*& out) {
    if (remaining() < n) return fail("truncated");
    out = bytes_.data() + pos_;
    pos_ += n;
    return true;
  }

  // Reads one value and, for lists and maps, calls itself for the parts. The outermost value has
  // depth 0, so 257 levels pass and the next is refused. `out` is assigned only after the whole
  // value was read, so a failure leaves it unchanged.
  bool value(EncodableValue& out, int depth) {
    if (depth > kMaxDepth) return fail("nested too deeply");
    std::uint8_t type = 0;
    if (!byte(type)) return false;
    switch (type) {
      case kNull:
        out = EncodableValue();
        return true;
      case kTrue:
        out = EncodableValue(true);
        return true;
      case kFalse:
        out = EncodableValue(false);
        return true;
      case kInt32: {
        std::int32_t v = 0;
        if (!raw(v)) return false;
        out = EncodableValue(v);
        return true;
      }
      case kInt64: {
        std::int64_t v = 0;
        if (!raw(v)) return false;
        out = EncodableValue(v);
        return true;
      }
      case kFloat64: {
        double v = 0;
        // The padding sits between the type byte and the number, so it can only be skipped once
        // the type is known.
        if (!alignTo(8) || !raw(v)) return false;
        out = EncodableValue(v);
        return true;
      }
      case kString: {
        std::size_t n = 0;
        const std::uint8_t* p = nullptr;
        if (!size(n) || !take(n, p)) return false;
        out = EncodableValue(std::string(reinterpret_cast<const char*>(p), n));
        return true;
      }
      case kUInt8List: {
        std::size_t n = 0;
        const std::uint8_t* p = nullptr;
        if (!size(n) || !take(n, p)) return false;
        out = EncodableValue(EncodableBytes(p, p + n));
        return true;
      }
      case kList: {
        std::size_t n = 0;
        if (!size(n)) return false;
        // Every element takes at least one byte: a count beyond what is left is a lie.
        if (n > remaining()) return fail("truncated");
        EncodableList list;
        // The check above bounds this allocation by the message length. A six-byte message that
        // claims 0xffffffff elements has nothing left after its size and is refused before any
        // memory is reserved.
        list.reserve(n);
        for (std::size_t i = 0; i < n; ++i) {
          EncodableValue item;
          if (!value(item, depth + 1)) return false;
          list.push_back(std::move(item));
        }
        out = EncodableValue(std::move(list));
        return true;
      }
      case kMap: {
        std::size_t n = 0;
        if (!size(n)) return false;
        // An entry is two values and so at least two bytes: with 5 bytes left, 2 entries may fit
        // and 3 cannot. Halving what is left avoids doubling `n`, which could overflow where
        // std::size_t has 32 bits.
        if (n > remaining() / 2) return fail("truncated");
        EncodableMap map;
        map.reserve(n);
        for (std::size_t i = 0; i < n; ++i) {
          EncodableValue key;
          EncodableValue val;
          if (!value(key, depth + 1) || !value(val, depth + 1)) return false;
          // Entries are added in wire order, with no check here for repeated keys.
          map.emplace_back(std::move(key), std::move(val));
        }
        out = EncodableValue(std::move(map));
        return true;
      }
      // The whole message fails on these, as the reader does not work out their length and could
      // not find where the next value starts.
      case kLargeInt:
      case kInt32List:
      case kInt64List:
      case kFloat64List:
      case kFloat32List:
        return fail("unsupported value type");
      default:
        return fail("unknown value type");
    }
  }

 private:
  std::span<const std::uint8_t> bytes_;
  std::size_t pos_;
  std::string error_;
};

}  // namespace

namespace standard_codec {

// The size picks the shortest form: 253 is one byte, 254 becomes 254, 254, 0 and 65536 becomes
// 255, 0, 0, 1, 0. A refused size appends nothing.
bool putSize(EncodableBytes& out, std::uint64_t size) {
  if (size > kMaxSize) return false;
  if (size < 254) {
    out.push_back(static_cast<std::uint8_t>(size));
  } else if (size <= 0xffff) {
    out.push_back(254);
    putRaw<std::uint16_t>(out, static_cast<std::uint16_t>(size));
  } else {
    out.push_back(255);
    putRaw<std::uint32_t>(out, static_cast<std::uint32_t>(size));
  }
  return true;
}

namespace {

// Appends the type byte, then the content, calling itself for list items and for map keys and
// values. On false the bytes written so far stay in `out`; encodeInto takes them away. The two
// integer widths have their own type bytes, so a value keeps its width when read back.
bool write(const EncodableValue& value, EncodableBytes& out) {
  const auto& v = value.variant();
  if (std::holds_alternative<std::monostate>(v)) {
    out.push_back(kNull);
  } else if (auto b = std::get_if<bool>(&v)) {
    out.push_back(*b ? kTrue : kFalse);
  } else if (auto i = std::get_if<std::int32_t>(&v)) {
    out.push_back(kInt32);
    putRaw(out, *i);
  } else if (auto l = std::get_if<std::int64_t>(&v)) {
    out.push_back(kInt64);
    putRaw(out, *l);
  } else if (auto d = std::get_if<double>(&v)) {
    out.push_back(kFloat64);
    // Padding comes after the type byte, where Reader::value expects it.
    align(out, 8);
    putRaw(out, *d);
  } else if (auto s = std::get_if<std::string>(&v)) {
    out.push_back(kString);
    if (!putSize(out, s->size())) return false;
    out.insert(out.end(), s->begin(), s->end());
  } else if (auto bytes = std::get_if<EncodableBytes>(&v)) {
    out.push_back(kUInt8List);
    if (!putSize(out, bytes->size())) return false;
    out.insert(out.end(), bytes->begin(), bytes->end());
  } else if (auto list = std::get_if<EncodableList>(&v)) {
    out.push_back(kList);
    if (!putSize(out, list->size())) return false;
    for (const auto& item : *list) {
      if (!write(item, out)) return false;
    }
  } else if (auto map = std::get_if<EncodableMap>(&v)) {
    out.push_back(kMap);
    if (!putSize(out, map->size())) return false;
    for (const auto& [key, val] : *map) {
      if (!write(key, out) || !write(val, out)) return false;
    }
  }
  return true;
}

}  // namespace

bool encodeInto(const EncodableValue& value, EncodableBytes& out, std::string* error) {
  const std::size_t before = out.size();
  if (write(value, out)) return true;
  // Cuts off only what this call appended, so values already in the buffer stay whole.
  out.resize(before);
  // A refused size is the only way write() fails, so one fixed reason is enough.
  if (error) *error = "size of 4 GiB or more";
  return false;
}

std::optional<EncodableBytes> encode(const EncodableValue& value, std::string* error) {
  EncodableBytes out;
  if (!encodeInto(value, out, error)) return std::nullopt;
  return out;
}

std::optional<EncodableValue> decodeAt(std::span<const std::uint8_t> bytes, std::size_t& offset,
                                       std::string* error) {
  // Reader relies on this check. An offset equal to the length passes here and then fails as
  // truncated at the type byte.
  if (offset > bytes.size()) {
    if (error) *error = "truncated";
    return std::nullopt;
  }
  Reader reader(bytes, offset);
  EncodableValue value;
  if (!reader.value(value, 0)) {
    if (error) *error = reader.error();
    return std::nullopt;
  }
  // The offset moves only on success, so the caller can read the next value from it.
  offset = reader.pos();
  return value;
}

std::optional<EncodableValue> decode(std::span<const std::uint8_t> bytes, std::string* error) {
  std::size_t offset = 0;
  auto value = decodeAt(bytes, offset, error);
  if (value && offset != bytes.size()) {
    if (error) *error = "trailing bytes";
    return std::nullopt;
  }
  return value;
}

}  // namespace standard_codec

namespace method_codec {

// Both values share one buffer, so padding in the arguments depends on the length of the name.
// "add" takes 5 bytes; a double after it has its type byte at 5, zeros at 6 and 7 and its number
// at 8.
std::optional<EncodableBytes> encodeMethodCall(const MethodCall& call, std::string* error) {
  EncodableBytes out;
  if (!standard_codec::encodeInto(EncodableValue(call.method), out, error) ||
      !standard_codec::encodeInto(call.arguments, out, error)) {
    return std::nullopt;
  }
  return out;
}

std::optional<MethodCall> decodeMethodCall(std::span<const std::uint8_t> bytes, std::string* error) {
  std::size_t offset = 0;
  auto name = standard_codec::decodeAt(bytes, offset, error);
  if (!name) return std::nullopt;
  if (!name->isString()) {
    if (error) *error = "method name is not a string";
    return std::nullopt;
  }
  // The arguments must be present even when there are none: a null is one byte, while a message
  // that ends after the name is truncated.
  auto args = standard_codec::decodeAt(bytes, offset, error);
  if (!args) return std::nullopt;
  if (offset != bytes.size()) {
    if (error) *error = "trailing bytes";
    return std::nullopt;
  }
  return MethodCall{name->asString(), std::move(*args)};
}

namespace {

// The envelope of an answer that cannot be written: the receiver gets an
// error instead of a value cut short.
EncodableBytes unwritable(const std::string& why) {
  // Starts a new buffer, leaving behind whatever the failed answer had written. These strings are
  // short, so the results of encodeInto need no check.
  EncodableBytes out{1};
  standard_codec::encodeInto(EncodableValue("encode_error"), out);
  standard_codec::encodeInto(EncodableValue(why), out);
  standard_codec::encodeInto(EncodableValue(), out);
  return out;
}

}  // namespace

EncodableBytes encodeSuccessEnvelope(const EncodableValue& result) {
  // The envelope byte counts for alignment. A double result has its type byte at 1, six zeros and
  // its number at 8.
  EncodableBytes out{0};
  std::string why;
  if (!standard_codec::encodeInto(result, out, &why)) return unwritable(why);
  return out;
}

// An empty message is sent as null, and decodeEnvelope turns a message that is not a string back
// into an empty one.
EncodableBytes encodeErrorEnvelope(const std::string& code, const std::string& message,
                                   const EncodableValue& details) {
  EncodableBytes out{1};
  std::string why;
  if (!standard_codec::encodeInto(EncodableValue(code), out, &why) ||
      !standard_codec::encodeInto(message.empty() ? EncodableValue() : EncodableValue(message), out, &why) ||
      !standard_codec::encodeInto(details, out, &why)) {
    return unwritable(why);
  }
  return out;
}

MethodResponse decodeEnvelope(std::span<const std::uint8_t> bytes) {
  auto bad = [](const std::string& why) { return MethodResponse::error("decode_error", why); };
  if (bytes.empty()) return bad("empty envelope");
  // Skips the envelope byte but keeps it in the span, so that padding is counted from the same
  // start as when it was written.
  std::size_t offset = 1;
  std::string why;
  if (bytes[0] == 0) {
    auto value = standard_codec::decodeAt(bytes, offset, &why);
    if (!value) return bad(why);
    if (offset != bytes.size()) return bad("trailing bytes");
    return MethodResponse::success(std::move(*value));
  }
  if (bytes[0] != 1) return bad("unknown envelope");
  auto code = standard_codec::decodeAt(bytes, offset, &why);
  if (!code) return bad(why);
  auto message = standard_codec::decodeAt(bytes, offset, &why);
  if (!message) return bad(why);
  auto details = standard_codec::decodeAt(bytes, offset, &why);
  if (!details) return bad(why);
  // Some senders append a stack trace; it is read and dropped.
  if (offset != bytes.size()) {
    auto trace = standard_codec::decodeAt(bytes, offset, &why);
    if (!trace) return bad(why);
    if (offset != bytes.size()) return bad("trailing bytes");
  }
  if (!code->isString()) return bad("error code is not a string");
  return MethodResponse::error(code->asString(), message->isString() ? message->asString() : std::string(),
                               std::move(*details));
}

}  // namespace method_codec
}  // namespace engine
