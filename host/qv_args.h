#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include <QByteArray>
#include <QString>

#include "engine/encodable_value.h"

// How the media router reads one argument of a call's map. Each reader gives
// nothing when the key is absent or holds a value of another kind, so that
// the caller's default applies; none of them throws or asserts on what the
// application sends.
namespace qv_args {

// A text value.
std::optional<QString> text(const engine::EncodableValue& args, std::string_view key);
// Any numeric value as its integer value, the fraction dropped; a real that
// is not finite or lies outside the 64-bit range counts as absent.
std::optional<std::int64_t> number(const engine::EncodableValue& args, std::string_view key);
// Any numeric value as a real.
std::optional<double> numberReal(const engine::EncodableValue& args, std::string_view key);
// A numeric value that is exactly an integer (a real such as 12.0 included).
std::optional<std::int64_t> integer(const engine::EncodableValue& args, std::string_view key);
// A numeric value that a 64-bit real holds exactly.
std::optional<double> real(const engine::EncodableValue& args, std::string_view key);
// A Boolean value.
std::optional<bool> boolean(const engine::EncodableValue& args, std::string_view key);
// A typed byte-data value.
std::optional<QByteArray> bytes(const engine::EncodableValue& args, std::string_view key);

}  // namespace qv_args
