#pragma once

#include <cstdint>
#include <initializer_list>
#include <utility>

#include <gtest/gtest.h>

#include <QByteArray>
#include <QList>

#include "core/proto_min.h"
#include "kit/l10n.h"

namespace codec_fixture {

// Texts are compared in the source language unless a test switches.
class SourceLanguage : public ::testing::Test {
 protected:
  void SetUp() override { l10n::qvApplyLang(l10n::QvLang::zh); }
  void TearDown() override { l10n::qvApplyLang(l10n::QvLang::zh); }
};

// One field of a record as it lies on the wire.
struct Field {
  int number = 0;
  int wire = 0;
  std::uint64_t varint = 0;
  QByteArray bytes;
};

inline QList<Field> fieldsOf(QByteArrayView record) {
  QList<Field> out;
  proto_min::ProtoReader reader(record);
  while (!reader.atEnd()) {
    const std::uint64_t key = reader.readVarint();
    Field f{static_cast<int>(key >> 3), static_cast<int>(key & 7), 0, {}};
    if (f.wire == 0) {
      f.varint = reader.readVarint();
    } else if (f.wire == 2) {
      auto bytes = reader.readLengthDelimited();
      f.bytes = QByteArray(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size()));
    } else {
      reader.skip(f.wire);
    }
    out.append(f);
  }
  return out;
}

inline QList<int> numbersOf(const QList<Field>& fields) {
  QList<int> out;
  for (const Field& f : fields) out.append(f.number);
  return out;
}

inline QList<Field> only(const QList<Field>& fields, int number) {
  QList<Field> out;
  for (const Field& f : fields) {
    if (f.number == number) out.append(f);
  }
  return out;
}

inline QByteArray lengthField(int number, const QByteArray& bytes) {
  proto_min::ProtoWriter w;
  w.writeBytes(number, bytes);
  return w.toBytes();
}

// A pushed payload: each record in a map entry of its own, under
// container field 1 or 2.
inline QByteArray pushOf(std::initializer_list<std::pair<int, QByteArray>> records) {
  QByteArray out;
  for (const auto& [container, record] : records) {
    const QByteArray list = lengthField(1, record);
    const QByteArray entry = lengthField(1, "key") + lengthField(2, list);
    out += lengthField(container, entry);
  }
  return out;
}

// A hand-made record with the fields the decoders read.
struct Wire {
  QString sendID, recvID, groupID, clientMsgID, nickname;
  qint64 contentType = 101;
  QByteArray content;
  qint64 sendTime = 0;
};

inline QByteArray recordOf(const Wire& r) {
  proto_min::ProtoWriter w;
  w.writeString(1, r.sendID);
  w.writeString(2, r.recvID);
  w.writeString(3, r.groupID);
  w.writeString(4, r.clientMsgID);
  w.writeString(7, r.nickname);
  w.writeInt(11, r.contentType);
  w.writeBytes(12, r.content);
  w.writeInt(15, r.sendTime);
  return w.toBytes();
}

}  // namespace codec_fixture
