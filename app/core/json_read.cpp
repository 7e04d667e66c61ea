/*
 * Reads JSON values leniently and writes them back as text. The integer readers take a JSON
 * integer directly and differ in what they do with the rest: refuse it, parse its text form, or
 * truncate a double first. They build on textFormUtf8 and parseInteger, and a value that cannot be
 * read ends as 0. Parsing checks the nesting depth before the library sees the text, and reports
 * failure as a discarded value.
 */
#include "json_read.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>

namespace json_read {
namespace {

// One shared null that lives as long as the process, so field can return a reference even when
// there is no member.
const Json& nullJson() {
  static const Json value;
  return value;
}

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

}  // namespace

// A found member is a reference into the object, so the object must outlive it.
const Json& field(const Json& object, std::string_view key) {
  if (!object.is_object()) return nullJson();
  auto it = object.find(key);
  return it == object.end() ? nullJson() : *it;
}

std::string doubleText(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "Infinity" : "-Infinity";
  // Zero is settled here because the sign test below is value < 0, which is false for -0.0 and
  // would lose the minus.
  if (value == 0) return std::signbit(value) ? "-0.0" : "0.0";

  // Shortest digits that read back the same, then laid out the way a
  // script engine writes numbers.
  char buf[64];
  // Gives one digit, a point, the rest and an exponent: 1234.5 becomes "1.2345e+03".
  auto res = std::to_chars(buf, buf + sizeof buf, std::fabs(value), std::chars_format::scientific);
  std::string sci(buf, res.ptr);
  const auto e = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e)) {
    if (c != '.') digits += c;
  }
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
  const int exponent = std::stoi(sci.substr(e + 1));
  const int k = static_cast<int>(digits.size());
  // n is where the decimal point falls, counted from the first digit: 1234.5 has digits "12345",
  // exponent 3 and n = 4.
  const int n = exponent + 1;

  std::string out = value < 0 ? "-" : "";
  // 1500 has digits "15", k = 2 and n = 4, so two zeros are added: "1500.0".
  if (k <= n && n <= 21) {
    out += digits;
    out.append(static_cast<std::size_t>(n - k), '0');
    out += ".0";
  } else if (0 < n && n <= 21) {
    out += digits.substr(0, static_cast<std::size_t>(n)) + "." + digits.substr(static_cast<std::size_t>(n));
  } else if (-6 < n && n <= 0) {
    // 0.0025 has digits "25" and n = -2, so two zeros follow the point.
    out += "0.";
    out.append(static_cast<std::size_t>(-n), '0');
    out += digits;
  } else {
    // 1.5e-7 has n = -6, just outside the range above, and is written "1.5e-7".
    out += digits.substr(0, 1);
    if (k > 1) out += "." + digits.substr(1);
    out += "e";
    out += (n - 1 >= 0) ? "+" : "-";
    out += std::to_string(std::abs(n - 1));
  }
  return out;
}

std::string dump(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

QString dumpQ(const Json& value) { return QString::fromStdString(dump(value)); }

std::string textFormUtf8(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null:
    case Json::value_t::discarded:
      return {};
    case Json::value_t::string:
      return value.get_ref<const std::string&>();
    case Json::value_t::boolean:
      return value.get<bool>() ? "true" : "false";
    case Json::value_t::number_integer:
      return std::to_string(value.get<std::int64_t>());
    case Json::value_t::number_unsigned:
      return std::to_string(value.get<std::uint64_t>());
    case Json::value_t::number_float:
      return doubleText(value.get<double>());
    default:
      return dump(value);
  }
}

QString textForm(const Json& value) { return QString::fromStdString(textFormUtf8(value)); }

// Reads the sign apart from an unsigned magnitude, so the lowest 64-bit value can be read too. The
// result is written only on success; on false, out keeps what it held.
bool parseInteger(std::string_view text, std::int64_t& out) {
  while (!text.empty() && isSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && isSpace(text.back())) text.remove_suffix(1);
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  int base = 10;
  // A bare "0x" is too short to be stripped; it then fails as decimal, since parsing stops at the
  // "x".
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    base = 16;
    text.remove_prefix(2);
  }
  if (text.empty()) return false;
  std::uint64_t magnitude = 0;
  auto res = std::from_chars(text.data(), text.data() + text.size(), magnitude, base);
  // The whole text must be consumed, so "12ab" fails. An unsigned from_chars takes no minus, so
  // "+-5" fails as well.
  if (res.ec != std::errc() || res.ptr != text.data() + text.size()) return false;
  constexpr auto maxPositive = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  if (negative) {
    if (magnitude > maxPositive + 1) return false;
    // 2^63 has no positive int64 form to negate, so the minimum is named directly.
    out = magnitude == maxPositive + 1 ? std::numeric_limits<std::int64_t>::min()
                                       : -static_cast<std::int64_t>(magnitude);
  } else {
    if (magnitude > maxPositive) return false;
    out = static_cast<std::int64_t>(magnitude);
  }
  return true;
}

std::int64_t intOnly(const Json& value) {
  if (value.is_number_integer()) {
    if (value.is_number_unsigned()) {
      auto u = value.get<std::uint64_t>();
      // An unsigned value above the signed maximum reads 0 instead of wrapping to a negative
      // number.
      return u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) ? 0 : static_cast<std::int64_t>(u);
    }
    return value.get<std::int64_t>();
  }
  return 0;
}

std::int64_t intOrParsed(const Json& value) {
  if (value.is_number_integer()) return intOnly(value);
  std::int64_t out = 0;
  return parseInteger(textFormUtf8(value), out) ? out : 0;
}

std::int64_t intOrTruncated(const Json& value) {
  if (value.is_number_integer()) return intOnly(value);
  if (value.is_number_float()) {
    const double d = value.get<double>();
    // Converting NaN or an infinity to an integer is undefined, so both leave before the cast.
    if (!std::isfinite(d)) return 0;
    // Out-of-range doubles clamp instead of overflowing.
    if (d >= 9.2233720368547758e18) return std::numeric_limits<std::int64_t>::max();
    if (d <= -9.2233720368547758e18) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(std::trunc(d));
  }
  std::int64_t out = 0;
  return parseInteger(textFormUtf8(value), out) ? out : 0;
}

double realOrParsed(const Json& value) {
  double d = 0;
  if (value.is_number()) {
    d = value.get<double>();
  } else {
    bool ok = false;
    d = textForm(value).trimmed().toDouble(&ok);
    if (!ok) return 0;
  }
  // Text such as "inf" can parse as a double, so the check covers both branches.
  return std::isfinite(d) ? d : 0;
}

bool trueOnly(const Json& value) { return value.is_boolean() && value.get<bool>(); }

std::int64_t serverTimeMs(std::int64_t time) {
  // 1700000000 is taken as seconds and becomes 1700000000000; a value of 10^12 or more passes
  // unchanged.
  if (time >= 1000000000000LL) return time;
  // Seconds whose milliseconds would not fit are no time anyone meant:
  // they read as none rather than as a wrapped-around date.
  if (time < std::numeric_limits<std::int64_t>::min() / 1000) return 0;
  return time * 1000;
}

// Counts brackets in one pass without recursion. Brackets inside strings are skipped, and a
// backslash hides the next character, so an escaped quote does not end the string.
bool nestsTooDeep(std::string_view text, int limit) {
  int depth = 0;
  bool inString = false;
  bool escaped = false;
  for (char c : text) {
    if (inString) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        inString = false;
      }
      continue;
    }
    if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      if (++depth > limit) return true;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return false;
}

Json parse(std::string_view text) {
  // Writing a value back out recurses once per level: text nested deeper
  // than anything we exchange is refused before it can exhaust the stack.
  if (nestsTooDeep(text)) return Json(Json::value_t::discarded);
  // The last argument turns exceptions off; bad text comes back as a discarded value.
  return Json::parse(text.begin(), text.end(), nullptr, false);
}

// The temporary string lives until the inner parse returns, so the view into it stays valid.
Json parse(const QString& text) { return parse(std::string_view(text.toStdString())); }

}  // namespace json_read
