#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <QByteArray>
#include <QString>

namespace engine {

class EncodableValue;
using EncodableList = std::vector<EncodableValue>;
// A map keeps its entries in the order they were written, so that decoding
// and encoding again gives the same bytes.
using EncodableMap = std::vector<std::pair<EncodableValue, EncodableValue>>;
using EncodableBytes = std::vector<std::uint8_t>;

// One value that can cross a channel: null, bool, 32/64-bit integer, double,
// UTF-8 string, byte array, list or map.
class EncodableValue {
 public:
  using Variant = std::variant<std::monostate, bool, std::int32_t, std::int64_t, double,
                               std::string, EncodableBytes, EncodableList, EncodableMap>;

  EncodableValue() = default;
  EncodableValue(std::nullptr_t) {}
  EncodableValue(bool v) : value_(v) {}
  EncodableValue(std::int32_t v) : value_(v) {}
  EncodableValue(std::int64_t v) : value_(v) {}
  EncodableValue(double v) : value_(v) {}
  EncodableValue(std::string v) : value_(std::move(v)) {}
  EncodableValue(const char* v) : value_(std::string(v)) {}
  EncodableValue(const QString& v) : value_(v.toStdString()) {}
  EncodableValue(EncodableBytes v) : value_(std::move(v)) {}
  EncodableValue(const QByteArray& v) : value_(EncodableBytes(v.begin(), v.end())) {}
  EncodableValue(EncodableList v) : value_(std::move(v)) {}
  EncodableValue(EncodableMap v) : value_(std::move(v)) {}

  // Integers are written in the smallest form that holds them, as the wire does.
  static EncodableValue integer(std::int64_t v);

  bool isNull() const { return std::holds_alternative<std::monostate>(value_); }
  bool isBool() const { return std::holds_alternative<bool>(value_); }
  bool isInt32() const { return std::holds_alternative<std::int32_t>(value_); }
  bool isInt64() const { return std::holds_alternative<std::int64_t>(value_); }
  bool isInteger() const { return isInt32() || isInt64(); }
  bool isDouble() const { return std::holds_alternative<double>(value_); }
  bool isNumber() const { return isInteger() || isDouble(); }
  bool isString() const { return std::holds_alternative<std::string>(value_); }
  bool isBytes() const { return std::holds_alternative<EncodableBytes>(value_); }
  bool isList() const { return std::holds_alternative<EncodableList>(value_); }
  bool isMap() const { return std::holds_alternative<EncodableMap>(value_); }

  bool asBool() const { return std::get<bool>(value_); }
  std::int64_t asInteger() const;  // int32 or int64
  double asDouble() const { return std::get<double>(value_); }
  const std::string& asString() const { return std::get<std::string>(value_); }
  QString asQString() const { return QString::fromStdString(asString()); }
  const EncodableBytes& asBytes() const { return std::get<EncodableBytes>(value_); }
  QByteArray asQByteArray() const;
  const EncodableList& asList() const { return std::get<EncodableList>(value_); }
  EncodableList& asList() { return std::get<EncodableList>(value_); }
  const EncodableMap& asMap() const { return std::get<EncodableMap>(value_); }
  EncodableMap& asMap() { return std::get<EncodableMap>(value_); }

  // Map look-up by string key; null when this is not a map or the key is absent.
  const EncodableValue* find(std::string_view key) const;

  const Variant& variant() const { return value_; }
  friend bool operator==(const EncodableValue&, const EncodableValue&) = default;

 private:
  Variant value_;
};

// Builds a map from string keys in the order given.
EncodableValue encodableMap(std::initializer_list<std::pair<std::string, EncodableValue>> entries);

}  // namespace engine
