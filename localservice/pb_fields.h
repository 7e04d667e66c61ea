#pragma once

// The few protobuf wire rules the stand-in service needs to read and write
// the message records clients send, without a schema.
#include <cstdint>
#include <optional>

#include <QByteArray>
#include <QList>

namespace localservice::pb {

struct Field {
  int number = 0;
  int wire = 0;
  std::uint64_t varint = 0;
  // Length-delimited payloads, and the raw bytes of fixed-width ones.
  QByteArray bytes;
};

// The fields of one record in wire order; none when it does not parse, has a
// field number 0 or a wire type protobuf no longer uses.
std::optional<QList<Field>> parseFields(const QByteArray& data);

void writeVarint(QByteArray& out, std::uint64_t value);

}  // namespace localservice::pb
