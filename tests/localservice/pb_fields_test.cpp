/*
 * Checks the reader that splits a protobuf wire-format record into numbered fields. One test
 * builds a record by hand, reads it back field by field, then feeds the reader malformed records
 * that must yield no value.
 */
#include <gtest/gtest.h>

#include "pb_fields.h"

using localservice::pb::Field;
using localservice::pb::parseFields;

namespace {

QByteArray bytes(std::initializer_list<int> values) {
  QByteArray out;
  for (int v : values) out.append(static_cast<char>(v));
  return out;
}

}  // namespace

TEST(PbFields, ReadsEveryWireTypeAndRefusesWhatIsNotARecord) {
  QByteArray record;
  localservice::pb::writeVarint(record, (1 << 3) | 0);
  localservice::pb::writeVarint(record, 300);
  // A tag is the field number shifted left by 3 plus the wire type: (2 << 3) | 2 is 18, then come
  // the length 3 and its bytes. Types 5 and 1 have no length byte; 4 and 8 bytes follow.
  record += bytes({(2 << 3) | 2, 3, 'a', 'b', 'c', (3 << 3) | 5, 1, 2, 3, 4, (4 << 3) | 1, 1, 2, 3, 4, 5, 6, 7, 8});
  const auto fields = parseFields(record);
  ASSERT_TRUE(fields);
  ASSERT_EQ(fields->size(), 4);
  EXPECT_EQ((*fields)[0].number, 1);
  EXPECT_EQ((*fields)[0].varint, 300u);
  EXPECT_EQ((*fields)[1].bytes, QByteArray("abc"));
  EXPECT_EQ((*fields)[2].bytes, bytes({1, 2, 3, 4}));
  EXPECT_EQ((*fields)[3].bytes.size(), 8);
  // Empty input still counts as a record, unlike the ones below.
  EXPECT_TRUE(parseFields({}).has_value());

  const QList<QByteArray> refused = {
      bytes({0x08, 0x80}),                // varint cut short
      bytes({0x12, 0x05, 'a'}),           // length past the end
      bytes({0x1d, 1, 2}),                // fixed32 cut short
      bytes({0x00, 0x01}),                // field number 0
      bytes({0x0b}),                      // group start: a wire type no longer used
      bytes({0x08, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x01}),  // varint over 64 bits
  };
  for (const QByteArray& data : refused) EXPECT_FALSE(parseFields(data)) << data.toHex().toStdString();
}
