// The IM API's message reads (newest sequences, pulls, read cursors and
// read marks), answered as the real server answers them.
#include <algorithm>
#include <optional>

#include <QRandomGenerator>

#include "inbox_state.h"
#include "pb_fields.h"
#include "route_support.h"

namespace localservice {

namespace {

using namespace support;

// ------------------------------------------------------------ protobuf

using pb::Field;
using pb::parseFields;
using pb::writeVarint;

void writeBytes(QByteArray& out, int number, const QByteArray& bytes) {
  writeVarint(out, (static_cast<std::uint64_t>(number) << 3) | 2);
  writeVarint(out, static_cast<std::uint64_t>(bytes.size()));
  out.append(bytes);
}

void writeInt(QByteArray& out, int number, std::int64_t value) {
  writeVarint(out, static_cast<std::uint64_t>(number) << 3);
  writeVarint(out, static_cast<std::uint64_t>(value));
}

std::string utf8(const QByteArray& bytes) { return bytes.toStdString(); }

// The message record as the REST API writes it: every field present, the
// content in Base64.
Json msgDataJson(const StoredMessage& stored) {
  Json m = {{"sendID", ""},         {"recvID", ""},        {"groupID", ""},         {"clientMsgID", ""},
            {"serverMsgID", ""},    {"senderPlatformID", 0}, {"senderNickname", ""}, {"senderFaceURL", ""},
            {"sessionType", 0},     {"msgFrom", 0},        {"contentType", 0},      {"content", ""},
            {"seq", stored.seq},    {"sendTime", 0},       {"createTime", 0},       {"status", 2},
            {"isRead", false},      {"options", nullptr},  {"offlinePushInfo", nullptr},
            {"atUserIDList", nullptr}, {"attachedInfo", ""}, {"ex", ""}};
  Json mentions = Json::array();
  Json options = Json::object();
  for (const Field& f : parseFields(stored.record).value_or(QList<Field>())) {
    switch (f.number) {
      case 1: m["sendID"] = utf8(f.bytes); break;
      case 2: m["recvID"] = utf8(f.bytes); break;
      case 3: m["groupID"] = utf8(f.bytes); break;
      case 4: m["clientMsgID"] = utf8(f.bytes); break;
      case 5: m["serverMsgID"] = utf8(f.bytes); break;
      case 6: m["senderPlatformID"] = static_cast<std::int64_t>(f.varint); break;
      case 7: m["senderNickname"] = utf8(f.bytes); break;
      case 8: m["senderFaceURL"] = utf8(f.bytes); break;
      case 9: m["sessionType"] = static_cast<std::int64_t>(f.varint); break;
      case 10: m["msgFrom"] = static_cast<std::int64_t>(f.varint); break;
      case 11: m["contentType"] = static_cast<std::int64_t>(f.varint); break;
      case 12: m["content"] = f.bytes.toBase64().toStdString(); break;
      case 15: m["sendTime"] = static_cast<std::int64_t>(f.varint); break;
      case 16: m["createTime"] = static_cast<std::int64_t>(f.varint); break;
      case 19: {
        QString key;
        bool value = false;
        for (const Field& e : parseFields(f.bytes).value_or(QList<Field>())) {
          if (e.number == 1 && e.wire == 2) key = QString::fromUtf8(e.bytes);
          if (e.number == 2) value = e.varint != 0;
        }
        options[key.toStdString()] = value;
        break;
      }
      case 21: mentions.push_back(utf8(f.bytes)); break;
      case 22: m["attachedInfo"] = utf8(f.bytes); break;
      case 23: m["ex"] = utf8(f.bytes); break;
      default: break;
    }
  }
  if (!options.empty()) m["options"] = options;
  if (!mentions.empty()) m["atUserIDList"] = mentions;
  return m;
}

bool ownsConversation(ServiceState& state, const QString& conversationID, const QString& userID) {
  if (conversationID.startsWith(QLatin1String("sg_"))) return state.groups().isMember(conversationID.mid(3), userID);
  if (!conversationID.startsWith(QLatin1String("si_"))) return false;
  return conversationID.mid(3).split(QLatin1Char('_')).contains(userID);
}

QStringList conversationsOf(ServiceState& state, const QString& userID) {
  QStringList out;
  for (const QString& id : state.messages().conversations()) {
    if (ownsConversation(state, id, userID)) out << id;
  }
  out.sort();
  return out;
}

Reply newestSeq(ServiceState& state, const Request& request) {
  requireOperationID(request);
  const Json body = bodyObject(request);
  const QString me = selfNamed(state, request, body, "userID");
  Json maxSeqs = Json::object();
  Json minSeqs = Json::object();
  for (const QString& id : conversationsOf(state, me)) {
    const std::int64_t seq = state.messages().maxSeq(id);
    if (seq < 1) continue;
    maxSeqs[id.toStdString()] = seq;
    minSeqs[id.toStdString()] = 1;
  }
  Json data = Json::object();
  if (!maxSeqs.empty()) data["maxSeqs"] = maxSeqs;
  if (!minSeqs.empty()) data["minSeqs"] = minSeqs;
  return Reply::ok(data);
}

Reply pullBySeq(ServiceState& state, const Request& request) {
  requireOperationID(request);
  const Json body = bodyObject(request);
  const QString me = selfNamed(state, request, body, "userID");
  const auto ranges = body.find("seqRanges");
  Json msgs = Json::object();
  if (ranges != body.end() && ranges->is_array()) {
    for (const Json& range : *ranges) {
      if (!range.is_object()) throw errs::args(QStringLiteral("json: cannot unmarshal into SeqRange"));
      const QString id = text(range, "conversationID");
      const std::int64_t maxSeq = state.messages().maxSeq(id);
      if (!ownsConversation(state, id, me) || maxSeq < 1) continue;
      const std::int64_t begin = std::max<std::int64_t>(integer(range, "begin"), 1);
      const std::int64_t end = std::min<std::int64_t>(integer(range, "end"), maxSeq);
      const std::int64_t num = integer(range, "num");
      if (begin > end || num < 1) continue;
      QList<StoredMessage> found = state.messages().range(id, std::max(begin, end - num + 1), end);
      if (found.isEmpty()) continue;
      const std::int64_t read = InboxState::of(state).hasRead.value(me).value(id, 0);
      Json list = Json::array();
      for (const StoredMessage& m : found) {
        Json record = msgDataJson(m);
        record["isRead"] = m.sendID == me || m.seq <= read;
        list.push_back(std::move(record));
      }
      msgs[id.toStdString()] = {{"Msgs", list}, {"isEnd", end >= maxSeq}, {"endSeq", end}};
    }
  }
  Json data = Json::object();
  if (!msgs.empty()) data["msgs"] = msgs;
  return Reply::ok(data);
}

Reply readAndMaxSeq(ServiceState& state, const Request& request) {
  requireOperationID(request);
  const Json body = bodyObject(request);
  const QString me = selfNamed(state, request, body, "userID");
  const QStringList wanted = texts(body, "conversationIDs");
  const QHash<QString, std::int64_t> read = InboxState::of(state).hasRead.value(me);
  Json seqs = Json::object();
  for (const QString& id : conversationsOf(state, me)) {
    if (!wanted.isEmpty() && !wanted.contains(id)) continue;
    const std::int64_t maxSeq = state.messages().maxSeq(id);
    const QList<StoredMessage> last = state.messages().range(id, maxSeq, maxSeq);
    seqs[id.toStdString()] = {{"maxSeq", maxSeq},
                              {"hasReadSeq", read.value(id, 0)},
                              {"maxSeqTime", last.isEmpty() ? 0 : last.first().sendTime}};
  }
  Json data = {{"pinnedConversationIDs", nullptr}};
  if (!seqs.empty()) data["seqs"] = seqs;
  return Reply::ok(data);
}

Reply markAsRead(ServiceState& state, const Request& request) {
  requireOperationID(request);
  const Json body = bodyObject(request);
  const QString me = selfNamed(state, request, body, "userID");
  const QString id = text(body, "conversationID");
  const std::int64_t hasReadSeq = integer(body, "hasReadSeq");
  if (id.isEmpty()) throw errs::args(QStringLiteral("conversationID is empty"));
  if (hasReadSeq < 1) throw errs::args(QStringLiteral("hasReadSeq must be greater than 0"));
  if (hasReadSeq > state.messages().maxSeq(id)) throw errs::args(QStringLiteral("hasReadSeq must not be bigger than maxSeq"));
  if (!ownsConversation(state, id, me)) throw errs::noPermission(QStringLiteral("not in conversation"));
  std::int64_t& read = InboxState::of(state).hasRead[me][id];
  read = std::max(read, hasReadSeq);
  return Reply::ok();
}

}  // namespace

InboxState& InboxState::of(ServiceState& state) {
  if (auto* found = state.findChild<InboxState*>(QString(), Qt::FindDirectChildrenOnly)) return *found;
  return *new InboxState(&state);
}

QByteArray noticePushFrame(const QString& sendID, const QString& recvID, int contentType, const QString& detail) {
  const bool ordered = sendID.toUtf8() < recvID.toUtf8();
  const QString conversationID =
      QStringLiteral("n_") + (ordered ? sendID : recvID) + QLatin1Char('_') + (ordered ? recvID : sendID);
  const Json content = {{"detail", detail.toStdString()}};
  QByteArray record;
  writeBytes(record, 1, sendID.toUtf8());
  writeBytes(record, 2, recvID.toUtf8());
  writeBytes(record, 4, QByteArray::number(QRandomGenerator::global()->generate64(), 16));
  writeInt(record, 9, 1);
  writeInt(record, 10, 200);
  writeInt(record, 11, contentType);
  writeBytes(record, 12, QByteArray::fromStdString(content.dump()));
  QByteArray pulled;
  writeBytes(pulled, 1, record);
  QByteArray entry;
  writeBytes(entry, 1, conversationID.toUtf8());
  writeBytes(entry, 2, pulled);
  QByteArray push;
  writeBytes(push, 2, entry);
  const Json frame = {{"reqIdentifier", 2001}, {"msgIncr", ""}, {"operationID", ""},
                      {"errCode", 0},          {"errMsg", ""},  {"data", push.toBase64().toStdString()}};
  return QByteArray::fromStdString(frame.dump());
}

void installSvcRoutes(Router& router, ServiceState& state);

void installInboxRoutes(Router& router, ServiceState& state) {
  ServiceState* s = &state;
  InboxState::of(state);
  router.add("POST", QStringLiteral("/api/msg/newest_seq"), [s](const Request& r) { return newestSeq(*s, r); });
  router.add("POST", QStringLiteral("/api/msg/pull_msg_by_seq"), [s](const Request& r) { return pullBySeq(*s, r); });
  router.add("POST", QStringLiteral("/api/msg/get_conversations_has_read_and_max_seq"),
             [s](const Request& r) { return readAndMaxSeq(*s, r); });
  router.add("POST", QStringLiteral("/api/msg/mark_conversation_as_read"),
             [s](const Request& r) { return markAsRead(*s, r); });
  installFriendRoutes(router, state);
  installSvcRoutes(router, state);
}

}  // namespace localservice
