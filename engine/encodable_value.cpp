/*
 * Holds the parts of the channel value that need more than a plain variant access: narrowing
 * integers, copying bytes, and searching and building ordered maps.
 */
#include "encodable_value.h"

#include <limits>

namespace engine {

EncodableValue EncodableValue::integer(std::int64_t v) {
  // 2147483647 is kept as int32, 2147483648 as int64.
  if (v >= std::numeric_limits<std::int32_t>::min() && v <= std::numeric_limits<std::int32_t>::max()) {
    return EncodableValue(static_cast<std::int32_t>(v));
  }
  return EncodableValue(v);
}

std::int64_t EncodableValue::asInteger() const {
  if (isInt32()) return std::get<std::int32_t>(value_);
  return std::get<std::int64_t>(value_);
}

QByteArray EncodableValue::asQByteArray() const {
  const auto& b = asBytes();
  return QByteArray(reinterpret_cast<const char*>(b.data()), static_cast<qsizetype>(b.size()));
}

const EncodableValue* EncodableValue::find(std::string_view key) const {
  if (!isMap()) return nullptr;
  // A linear scan: with duplicate keys the first wins. The pointer leads into this map and is lost
  // when the map changes.
  for (const auto& [k, v] : asMap()) {
    if (k.isString() && k.asString() == key) return &v;
  }
  return nullptr;
}

EncodableValue encodableMap(std::initializer_list<std::pair<std::string, EncodableValue>> entries) {
  EncodableMap map;
  map.reserve(entries.size());
  for (const auto& [k, v] : entries) map.emplace_back(EncodableValue(k), v);
  return EncodableValue(std::move(map));
}

}  // namespace engine
