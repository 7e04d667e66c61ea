// Records per second of the gateway's hand-written wire codec against
// protoc-generated code for the same layout. Both sides do the same work
// around the wire: the content JSON and push information on the way out,
// `TextMessage` records on the way in.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QStringDecoder>

#include "core/message_payload.h"
#include "core/proto_min.h"
#include "kit/l10n.h"
#include "message_record.pb.h"

namespace {

using json_read::Json;
using json_read::utf8;

// A fixed mix of chat records is encoded and decoded by two codecs, and the throughput of each is
// measured in records. The mix and the push bytes made from it are built once and cached, so both
// sides work on identical input. The generated side copies the steps around the wire by hand,
// using the same message_payload functions for content. Before timing starts, main() decodes the
// push with both and stops if their messages differ, which also fills the caches outside the timed
// loops.
constexpr int kRecords = 50;

// A realistic push: mostly short texts, some long ones, replies, mentions
// and group chats, and a quarter media, some of them in an album.
struct Mix {
  // The loop in makeMix() puts each index into exactly one of these lists: 38 texts and 12 media
  // for 50 records. The item counts of the benchmarks rely on that sum being kRecords.
  QList<proto_min::TextRecord> texts;
  QList<proto_min::MediaRecord> media;
};

Mix makeMix() {
  Mix mix;
  const QStringList lines = {
      QStringLiteral("好的"),
      QStringLiteral("see you at eight, bring the charger please"),
      QStringLiteral("明天下午三点在会议室开会，记得带上上周的报告和新的设计稿。如果有问题提前在群里说一声。"),
      QStringLiteral("ok 👍"),
      QString(300, QLatin1Char('x')),
  };
  const QStringList kinds = {QStringLiteral("image"), QStringLiteral("voice"), QStringLiteral("video"),
                             QStringLiteral("file")};
  for (int i = 0; i < kRecords; ++i) {
    const bool group = i % 3 == 0;
    if (i % 4 == 3) {
      proto_min::MediaRecord m;
      // Media fall on i = 3, 7, 11, 15 and so on, so i / 4 counts 0, 1, 2, 3 and steps through the
      // kinds in turn.
      m.kind = kinds[(i / 4) % kinds.size()];
      m.clientMsgID = QStringLiteral("m17000000%1").arg(i);
      m.sendID = QStringLiteral("u1000%1").arg(i % 5);
      // Exactly one of recvID and groupID is filled, and sessionType follows the same choice. The
      // text branch below keeps to this too.
      m.recvID = group ? QString() : QStringLiteral("u20001");
      m.groupID = group ? QStringLiteral("g300001") : QString();
      m.sessionType = group ? 3 : 1;
      m.senderNickname = QStringLiteral("Ann");
      m.faceURL = QStringLiteral("http://127.0.0.1:10005/openim/openim/face/a.png");
      m.url = QStringLiteral("http://127.0.0.1:10005/openim/openim/direct/20261217/u10001/0123456789abcdef.") + m.kind;
      m.name = QStringLiteral("IMG_%1.jpg").arg(i);
      m.size = 123456 + i;
      m.seconds = m.kind == u"image" ? 0 : 12;
      m.width = 1280;
      m.height = 960;
      // Takes every second media record: 7, 15, 23, 31, 39 and 47. Their i % 3 gives 1, 0, 2, 1,
      // 0, 2, so albumIndex stays below albumCount.
      if (i % 8 == 7) {
        m.albumID = QStringLiteral("a1700000000");
        m.albumIndex = i % 3;
        m.albumCount = 3;
      }
      m.sendTime = 1765950000000 + i;
      mix.media.append(m);
      continue;
    }
    proto_min::TextRecord t;
    t.clientMsgID = QStringLiteral("m17000000%1").arg(i);
    t.sendID = QStringLiteral("u1000%1").arg(i % 5);
    t.recvID = group ? QString() : QStringLiteral("u20001");
    t.groupID = group ? QStringLiteral("g300001") : QString();
    t.sessionType = group ? 3 : 1;
    t.senderNickname = QStringLiteral("Ann");
    t.faceURL = i % 2 ? QStringLiteral("http://127.0.0.1:10005/openim/openim/face/a.png") : QString();
    t.text = lines[i % lines.size()];
    t.sendTime = 1765950000000 + i;
    if (i % 5 == 1) {
      t.quoteMsgID = QStringLiteral("m1699999999");
      t.quoteName = QStringLiteral("Bo");
      // Since i % 5 is 1 here, the quoted line is always lines[2], the long Chinese one, under a
      // reply whose own text is lines[1].
      t.quoteText = lines[(i + 1) % lines.size()];
    }
    // Holds for multiples of 6. Those are even and so never media indexes, which gives nine texts
    // with mentions.
    if (group && i % 2 == 0) t.mentions = {{QStringLiteral("u20001"), QStringLiteral("Bo")}, {QStringLiteral("u20002"), QStringLiteral("Cy")}};
    mix.texts.append(t);
  }
  return mix;
}

const Mix& mix() {
  // Built on the first call and shared afterwards. The references handed out stay valid until the
  // program ends.
  static const Mix m = makeMix();
  return m;
}

// ---- the generated side, doing what our encoder does around the wire ----

QString pushDesc(const QString& text) {
  QString line = text.trimmed();
  line.replace(QLatin1Char('\n'), QLatin1Char(' '));
  // Counts UTF-16 units: exactly 80 pass uncut, while the 300-character line becomes 80 plus the
  // ellipsis, 81 in all.
  return line.size() <= 80 ? line : line.left(80) + QChar(0x2026);
}

void fillPush(pavlor_bench::OfflinePushInfo* info, const QString& nickname, const QString& groupID,
              const QString& sendID, const QString& recvID, const QString& faceURL, const QString& desc) {
  const QString title = nickname.trimmed();
  info->set_title(utf8(title.isEmpty() ? QStringLiteral("Pavlor") : title));
  const QString d = desc.trimmed();
  // A blank description falls back to a localised line, so the result depends on the language set
  // in main().
  info->set_desc(utf8(d.isEmpty() ? l10n::L(QStringLiteral("发来一条消息")) : d));
  Json ext = Json::object();
  if (!groupID.isEmpty()) {
    ext["thread"] = utf8(QStringLiteral("g:") + groupID);
    ext["conversationID"] = utf8(QStringLiteral("sg_") + groupID);
  } else {
    // A direct chat is named after the sender, because the push is read on the receiver's side,
    // where the sender is the peer.
    ext["thread"] = recvID.isEmpty() ? std::string() : utf8(QStringLiteral("u:") + sendID);
    // The smaller id goes first, so both directions of a chat share one id: u10001 to u20001 and
    // the reverse both give "si_u10001_u20001".
    const bool inOrder = !(recvID < sendID);
    ext["conversationID"] = utf8(QStringLiteral("si_") + (inOrder ? sendID : recvID) + QLatin1Char('_') + (inOrder ? recvID : sendID));
  }
  // Without a face the three keys are left out altogether, not written as empty strings.
  if (!faceURL.isEmpty()) {
    ext["faceURL"] = utf8(faceURL);
    ext["largeIcon"] = utf8(faceURL);
    ext["image"] = utf8(faceURL);
  }
  info->set_ex(json_read::dump(ext));
  info->set_iospushsound("default");
  info->set_iosbadgecount(true);
}

// The fields a text and a media record fill alike.
template <typename Record>
pavlor_bench::MsgData recordHead(const Record& r, qint64 contentType, std::string content) {
  pavlor_bench::MsgData m;
  m.set_sendid(utf8(r.sendID));
  m.set_recvid(utf8(r.recvID));
  m.set_groupid(utf8(r.groupID));
  m.set_clientmsgid(utf8(r.clientMsgID));
  m.set_senderplatformid(5);
  m.set_sendernickname(utf8(r.senderNickname));
  m.set_sessiontype(r.sessionType);
  m.set_msgfrom(100);
  m.set_contenttype(static_cast<int>(contentType));
  m.set_content(std::move(content));
  m.set_sendtime(r.sendTime);
  m.set_createtime(r.sendTime);
  return m;
}

std::string encodeTextGenerated(const proto_min::TextRecord& r) {
  message_payload::TextContent c;
  c.text = r.text;
  c.quoteText = r.quoteText;
  c.quoteName = r.quoteName;
  c.quoteMsgID = r.quoteMsgID;
  c.mentions = r.mentions;
  c.serviceKind = r.serviceKind;
  c.card = r.card;
  c.forwardId = r.forwardId;
  pavlor_bench::MsgData m = recordHead(r, r.contentType, message_payload::textPayload(c));
  fillPush(m.mutable_offlinepushinfo(), r.senderNickname, r.groupID, r.sendID, r.recvID, r.faceURL, pushDesc(r.text));
  // Only the ids go into the record's own list, and empty ones are skipped. The names travel in
  // the content built from c.mentions.
  for (const QString& id : r.mentions.keys()) {
    if (!id.isEmpty()) m.add_atuseridlist(utf8(id));
  }
  return m.SerializeAsString();
}

std::string encodeMediaGenerated(const proto_min::MediaRecord& r) {
  message_payload::MediaContent c;
  c.kind = r.kind;
  c.clientMsgID = r.clientMsgID;
  c.url = r.url;
  c.name = r.name;
  c.size = r.size;
  c.seconds = r.seconds;
  c.width = r.width;
  c.height = r.height;
  c.caption = r.caption;
  c.albumID = r.albumID;
  c.albumIndex = r.albumIndex;
  c.albumCount = r.albumCount;
  pavlor_bench::MsgData m =
      recordHead(r, message_payload::mediaContentType(r.kind), message_payload::mediaPayload(c));
  fillPush(m.mutable_offlinepushinfo(), r.senderNickname, r.groupID, r.sendID, r.recvID, r.faceURL,
           r.caption.trimmed().isEmpty() ? l10n::L(QStringLiteral("图片")) : pushDesc(r.caption));
  return m.SerializeAsString();
}

// The push payload of the mix, as the server wraps it: one list per
// conversation map entry.
QByteArray pushPayload() {
  pavlor_bench::PushMessages push;
  // Every record goes under this one key, group records included. That is enough for the generated
  // decoder, which walks the map's values and does not read the keys.
  auto& list = (*push.mutable_msgs())["si_u10001_u20001"];
  for (const auto& t : mix().texts) {
    // Our encoder produces the bytes and the generated parser reads them back into the list, so
    // the push carries our encoder's fields, wrapped by generated code.
    const QByteArray b = proto_min::encodeTextMessage(t);
    list.add_msgs()->ParseFromArray(b.constData(), static_cast<int>(b.size()));
  }
  for (const auto& m : mix().media) {
    const QByteArray b = proto_min::encodeMediaMessage(m);
    list.add_msgs()->ParseFromArray(b.constData(), static_cast<int>(b.size()));
  }
  const std::string bytes = push.SerializeAsString();
  // This constructor copies the bytes, so the result outlives the local string.
  return QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

const QByteArray& payload() {
  static const QByteArray p = pushPayload();
  return p;
}

// The length is passed explicitly, so a zero byte inside the text does not cut it short.
QString qs(const std::string& s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

bool isNoticeType(qint64 type) {
  // Both ends of each range count: 1399 is a notice type, 1400 is not.
  return (type >= 1200 && type <= 1399) || (type >= 1500 && type <= 1599) || (type >= 1700 && type <= 1799) ||
         (type >= 2200 && type <= 2299);
}

// handleOurs() fills this by position, so the order of the fields must match the order of its
// three decoder calls.
struct Handled {
  QList<TextMessage> messages;
  QStringList revoked;
  QList<qint64> notices;
};

// Everything the gateway takes from one push, through generated code.
Handled handleGenerated(const QByteArray& bytes) {
  Handled out;
  pavlor_bench::PushMessages push;
  push.ParseFromArray(bytes.constData(), static_cast<int>(bytes.size()));
  // Visits the ordinary messages first and the notifications after them. Both passes below go
  // through it, so they see the same records.
  auto each = [&](auto&& fn) {
    for (const auto& entry : push.msgs()) {
      for (const auto& m : entry.second.msgs()) fn(m);
    }
    for (const auto& entry : push.notificationmsgs()) {
      for (const auto& m : entry.second.msgs()) fn(m);
    }
  };
  each([&](const pavlor_bench::MsgData& m) {
    // A revoke yields only the id it carries, and returns before its content is decoded. One
    // without an id is dropped.
    if (m.contenttype() == message_payload::kRevoke) {
      if (!m.clientmsgid().empty()) out.revoked.append(qs(m.clientmsgid()));
      return;
    }
    message_payload::ReceivedFields f;
    f.clientMsgID = qs(m.clientmsgid());
    f.contentType = m.contenttype();
    f.groupID = qs(m.groupid());
    // The same shortcut our decoder takes: well-formed content is parsed
    // from its own bytes.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // The conversion runs when its result is assigned, so hasError() below is meaningful only
    // after this line. Stateless makes a sequence cut off at the end count as an error instead of
    // being held for a next chunk.
    f.payload = decoder.decode(QByteArrayView(m.content().data(), static_cast<qsizetype>(m.content().size())));
    std::optional<std::string_view> raw;
    // The view points into the content owned by `push`, which outlives the call that reads it.
    // With malformed UTF-8 it stays unset, and the parser gets only the decoded text in f.payload.
    if (!decoder.hasError()) raw = std::string_view(m.content());
    f.recvID = qs(m.recvid());
    f.sendID = qs(m.sendid());
    f.sendTime = m.sendtime();
    f.senderNickname = qs(m.sendernickname());
    // Signals need a sender but may have empty content. For other types it is the reverse: empty
    // content is skipped, and a payload that yields no message adds nothing.
    if (m.contenttype() == message_payload::kSignal) {
      if (!f.sendID.isEmpty()) out.messages.append(message_payload::signalFromPayload(f));
    } else if (!m.content().empty()) {
      if (auto t = message_payload::messageFromPayload(f, raw)) out.messages.append(std::move(*t));
    }
  });
  // A separate pass over all records, so one that already gave a message or a revoke is still
  // checked for being a notice.
  each([&](const pavlor_bench::MsgData& m) {
    if (isNoticeType(m.contenttype())) out.notices.append(m.contenttype());
  });
  return out;
}

Handled handleOurs(const QByteArray& bytes) {
  // Each call starts again from the raw bytes, while the generated side parses once and walks the
  // parsed result twice. That difference is part of what the decode figures compare.
  return {proto_min::decodePushedText(bytes), proto_min::decodeRevokedClientMsgIDs(bytes),
          proto_min::decodePushedNotices(bytes)};
}

void BM_EncodeOurs(benchmark::State& state) {
  for (auto _ : state) {
    // DoNotOptimize makes the compiler treat the result as used; otherwise it could drop work
    // whose outcome nobody reads.
    for (const auto& t : mix().texts) benchmark::DoNotOptimize(proto_min::encodeTextMessage(t));
    for (const auto& m : mix().media) benchmark::DoNotOptimize(proto_min::encodeMediaMessage(m));
  }
  // One pass handles the whole mix, so items are passes times 50 and the reported rate is records
  // per second, not pushes per second.
  state.SetItemsProcessed(state.iterations() * kRecords);
}

void BM_EncodeGenerated(benchmark::State& state) {
  for (auto _ : state) {
    for (const auto& t : mix().texts) benchmark::DoNotOptimize(encodeTextGenerated(t));
    for (const auto& m : mix().media) benchmark::DoNotOptimize(encodeMediaGenerated(m));
  }
  state.SetItemsProcessed(state.iterations() * kRecords);
}

void BM_DecodePushOurs(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(handleOurs(payload()));
  state.SetItemsProcessed(state.iterations() * kRecords);
}

void BM_DecodePushGenerated(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(handleGenerated(payload()));
  state.SetItemsProcessed(state.iterations() * kRecords);
}

// The wire alone: the record fields as texts, no content JSON.
void BM_WireFieldsOurs(benchmark::State& state) {
  for (auto _ : state) {
    benchmark::DoNotOptimize(proto_min::decodeRevokedClientMsgIDs(payload()));
    benchmark::DoNotOptimize(proto_min::decodePushedNotices(payload()));
  }
  state.SetItemsProcessed(state.iterations() * kRecords);
}

void BM_WireFieldsGenerated(benchmark::State& state) {
  for (auto _ : state) {
    // Created anew in each pass, so allocating and freeing the parsed tree is part of the measured
    // cost.
    pavlor_bench::PushMessages push;
    push.ParseFromArray(payload().constData(), static_cast<int>(payload().size()));
    QStringList revoked;
    QList<qint64> notices;
    // Walking msgs() alone covers the payload, since pushPayload() fills no notification entries.
    for (const auto& entry : push.msgs()) {
      for (const auto& m : entry.second.msgs()) {
        if (m.contenttype() == message_payload::kRevoke) revoked.append(qs(m.clientmsgid()));
        if (isNoticeType(m.contenttype())) notices.append(m.contenttype());
      }
    }
    benchmark::DoNotOptimize(revoked);
    benchmark::DoNotOptimize(notices);
  }
  state.SetItemsProcessed(state.iterations() * kRecords);
}

BENCHMARK(BM_EncodeOurs);
BENCHMARK(BM_EncodeGenerated);
BENCHMARK(BM_DecodePushOurs);
BENCHMARK(BM_DecodePushGenerated);
BENCHMARK(BM_WireFieldsOurs);
BENCHMARK(BM_WireFieldsGenerated);

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  // Set before anything is encoded: payload() keeps its bytes for the whole run, and the push
  // texts on the generated side are localised as well.
  l10n::qvApplyLang(l10n::QvLang::zh);
  // Both sides must take the same messages from the push.
  const Handled ours = handleOurs(payload());
  const Handled generated = handleGenerated(payload());
  // The size check catches the case where both sides fail alike: two empty lists would compare
  // equal. On a mismatch the program exits with 1 and no benchmark runs.
  if (ours.messages != generated.messages || ours.messages.size() != kRecords) {
    std::fprintf(stderr, "the two decoders disagree\n");
    return 1;
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
