/*
 * Looks up one key in a call's argument map and returns its value only when the kind fits; the
 * sole conversions are between integers and reals. number() and numberReal() accept a loss of
 * precision, while integer() and real() refuse a value that would change. Casts from a real to a
 * 64-bit integer go through fitsInt64() first, since C++ leaves them undefined out of range.
 */
#include "qv_args.h"

#include <cmath>

namespace qv_args {

namespace {

// 2^63 as a real: the first value past the 64-bit range.
constexpr double kTwo63 = 9223372036854775808.0;

// The lower bound is included because -2^63 is itself a 64-bit integer; the upper is not, as the
// largest is 2^63 - 1.
bool fitsInt64(double v) { return std::isfinite(v) && v >= -kTwo63 && v < kTwo63; }

}  // namespace

std::optional<QString> text(const engine::EncodableValue& args, std::string_view key) {
  const engine::EncodableValue* v = args.find(key);
  if (v == nullptr || !v->isString()) return std::nullopt;
  return v->asQString();
}

std::optional<std::int64_t> number(const engine::EncodableValue& args, std::string_view key) {
  const engine::EncodableValue* v = args.find(key);
  if (v == nullptr) return std::nullopt;
  if (v->isInteger()) return v->asInteger();
  if (v->isDouble()) {
    // Truncation goes toward zero: 12.9 gives 12 and -12.9 gives -12.
    const double d = std::trunc(v->asDouble());
    if (!fitsInt64(d)) return std::nullopt;
    return static_cast<std::int64_t>(d);
  }
  return std::nullopt;
}

std::optional<double> numberReal(const engine::EncodableValue& args, std::string_view key) {
  const engine::EncodableValue* v = args.find(key);
  if (v == nullptr) return std::nullopt;
  if (v->isDouble()) return v->asDouble();
  // Beyond 2^53 this may round: 9007199254740993 becomes 9007199254740992.
  if (v->isInteger()) return static_cast<double>(v->asInteger());
  return std::nullopt;
}

std::optional<std::int64_t> integer(const engine::EncodableValue& args, std::string_view key) {
  const engine::EncodableValue* v = args.find(key);
  if (v == nullptr) return std::nullopt;
  if (v->isInteger()) return v->asInteger();
  if (v->isDouble()) {
    const double d = v->asDouble();
    if (!fitsInt64(d) || std::trunc(d) != d) return std::nullopt;
    return static_cast<std::int64_t>(d);
  }
  return std::nullopt;
}

std::optional<double> real(const engine::EncodableValue& args, std::string_view key) {
  const engine::EncodableValue* v = args.find(key);
  if (v == nullptr) return std::nullopt;
  // A real passes unchanged, NaN and infinities included.
  if (v->isDouble()) return v->asDouble();
  if (v->isInteger()) {
    const std::int64_t i = v->asInteger();
    // The largest 64-bit integer rounds up to 2^63, which the range test stops before the cast
    // back; 9007199254740993 returns as 9007199254740992 and fails the comparison.
    const double d = static_cast<double>(i);
    // Large integers round on the way to a real; those count as absent.
    if (!fitsInt64(d) || static_cast<std::int64_t>(d) != i) return std::nullopt;
    return d;
  }
  return std::nullopt;
}

std::optional<bool> boolean(const engine::EncodableValue& args, std::string_view key) {
  const engine::EncodableValue* v = args.find(key);
  if (v == nullptr || !v->isBool()) return std::nullopt;
  return v->asBool();
}

std::optional<QByteArray> bytes(const engine::EncodableValue& args, std::string_view key) {
  const engine::EncodableValue* v = args.find(key);
  if (v == nullptr || !v->isBytes()) return std::nullopt;
  return v->asQByteArray();
}

}  // namespace qv_args
