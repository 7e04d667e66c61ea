// libFuzzer target: whatever a pushed payload holds, the three push
// decoders answer or raise a format error, and the content reader answers
// a record or none, without over-reading or growing beyond the input.
#include <cstdlib>

#include "core/message_payload.h"
#include "core/proto_min.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const QByteArrayView bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
  try {
    // Every record costs at least a few input bytes.
    if (static_cast<std::size_t>(proto_min::decodePushedText(bytes).size()) > size) std::abort();
  } catch (const proto_min::FormatError&) {
  }
  try {
    proto_min::decodeRevokedClientMsgIDs(bytes);
  } catch (const proto_min::FormatError&) {
  }
  try {
    proto_min::decodePushedNotices(bytes);
  } catch (const proto_min::FormatError&) {
  }

  // The same bytes as the content of one record, under the content type the
  // first byte picks.
  static const qint64 types[] = {101, 102, 103, 104, 105, 106, 113, 1501, 1509, 1510, 2101};
  if (size == 0) return 0;
  message_payload::ReceivedFields fields;
  fields.contentType = types[data[0] % std::size(types)];
  fields.clientMsgID = QStringLiteral("c1");
  fields.sendID = QStringLiteral("u1");
  fields.payload = QString::fromUtf8(bytes.sliced(1));
  if (fields.contentType == 113) {
    message_payload::signalFromPayload(fields);
  } else if (auto m = message_payload::messageFromPayload(fields)) {
    m->mediaLabel();
  }
  return 0;
}
