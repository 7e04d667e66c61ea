/*
 * Reads and writes protobuf wire data without a schema: parseFields walks a record key by key, and
 * one malformed field makes it return nullopt instead of a partial list.
 */
#include "pb_fields.h"

namespace localservice::pb {

namespace {

bool readVarint(const QByteArray& data, qsizetype& at, std::uint64_t& out) {
  out = 0;
  for (int shift = 0; shift < 64; shift += 7) {
    if (at >= data.size()) return false;
    const auto byte = static_cast<std::uint8_t>(data[at++]);
    // Groups of seven bits arrive lowest first: the bytes AC 02 give 0x2c + (2 << 7) = 300.
    out |= static_cast<std::uint64_t>(byte & 0x7f) << shift;
    if (!(byte & 0x80)) return true;
  }
  return false;
}

}  // namespace

std::optional<QList<Field>> parseFields(const QByteArray& data) {
  QList<Field> out;
  qsizetype at = 0;
  while (at < data.size()) {
    std::uint64_t key = 0;
    if (!readVarint(data, at, key)) return std::nullopt;
    Field f;
    // The low three bits hold the wire type, so key 0x12 is field 2 with wire type 2.
    f.number = static_cast<int>(key >> 3);
    f.wire = static_cast<int>(key & 7);
    if (f.number == 0) return std::nullopt;
    switch (f.wire) {
      case 0:
        if (!readVarint(data, at, f.varint)) return std::nullopt;
        break;
      case 1:
      case 5: {
        const qsizetype width = f.wire == 1 ? 8 : 4;
        if (data.size() - at < width) return std::nullopt;
        f.bytes = data.mid(at, width);
        at += width;
        break;
      }
      case 2: {
        std::uint64_t length = 0;
        // Compared unsigned and before the cast, so a huge length cannot turn negative and move
        // the cursor backwards.
        if (!readVarint(data, at, length) || length > static_cast<std::uint64_t>(data.size() - at)) {
          return std::nullopt;
        }
        f.bytes = data.mid(at, static_cast<qsizetype>(length));
        at += static_cast<qsizetype>(length);
        break;
      }
      default:
        return std::nullopt;
    }
    out.append(f);
  }
  return out;
}

void writeVarint(QByteArray& out, std::uint64_t value) {
  while (value >= 0x80) {
    out.append(static_cast<char>((value & 0x7f) | 0x80));
    value >>= 7;
  }
  // The last byte has no continuation bit; zero still writes one byte.
  out.append(static_cast<char>(value));
}

}  // namespace localservice::pb
