#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <QString>

#include <nlohmann/json.hpp>

// The lenient readers every record uses on JSON from the server, the store
// and peers. Readers never throw: a missing, null or odd value reads as the
// documented fallback.
namespace json_read {

using Json = nlohmann::ordered_json;

// The member `key` of an object; a null value when `object` is not an
// object or has no such member.
const Json& field(const Json& object, std::string_view key);

// Text form of a value: a string as it is, null as "", true/false, an
// integer in decimal, a double as the shortest text that reads back the
// same with a ".0" on whole numbers (2.0 -> "2.0", 2.5 -> "2.5",
// 1e21 -> "1e+21"), lists and objects as compact JSON.
QString textForm(const Json& value);
std::string textFormUtf8(const Json& value);
// The text form of an object's member; "" when absent.
inline QString textOf(const Json& object, const char* key) { return textForm(field(object, key)); }
// A double the way the text form writes it.
std::string doubleText(double value);

// Parses a whole integer from text: surrounding white space allowed, an
// optional sign, decimal digits or "0x" and hex digits; nothing else, and
// nothing that overflows 64 bits.
bool parseInteger(std::string_view text, std::int64_t& out);

// Integer, else the integer parsed from the text form, else 0. A double
// such as 2.0 reads 0 here, because its text form "2.0" is no integer.
std::int64_t intOrParsed(const Json& value);
// Integer, else a double truncated toward zero, else the text parsed, else 0.
std::int64_t intOrTruncated(const Json& value);
// A number as a real number, else the text form parsed as one (surrounding
// white space allowed), else 0. Infinities and NaN read 0: no count, size
// or length the client keeps is one, and JSON cannot write them back.
double realOrParsed(const Json& value);
// Integer only, else 0.
std::int64_t intOnly(const Json& value);
// True only for the boolean true.
bool trueOnly(const Json& value);
// A server time below 10^12 is in seconds; the client holds milliseconds.
// Seconds too far in the past to be held in milliseconds read as 0.
std::int64_t serverTimeMs(std::int64_t time);

// Deepest nesting `parse` accepts.
inline constexpr int kMaxParseDepth = 128;
// Whether the text opens more than `limit` arrays and objects inside each other.
bool nestsTooDeep(std::string_view text, int limit = kMaxParseDepth);

// Parses JSON text without throwing; a discarded (invalid) value on failure
// or when the text nests deeper than kMaxParseDepth.
Json parse(std::string_view text);
inline Json parse(const char* text) { return parse(std::string_view(text)); }
Json parse(const QString& text);
// Compact JSON text, invalid UTF-8 replaced rather than thrown on.
std::string dump(const Json& value);
QString dumpQ(const Json& value);

inline std::string utf8(const QString& s) { return s.toStdString(); }
inline QString qstr(const std::string& s) { return QString::fromStdString(s); }

}  // namespace json_read
