// The IM API's message calls (newest sequences, pulls, recalls, deletions,
// read cursors and read marks), answered as the real server answers them.
#include <algorithm>
#include <optional>

#include "inbox_state.h"
#include "msg_records.h"
#include "notices.h"
#include "pb_fields.h"
#include "route_support.h"

namespace localservice {

namespace {

using namespace support;

using pb::Field;
using pb::parseFields;

// The sequence is kept beside the record, not read from its bytes, so both have to be passed on.
Json msgDataJson(const StoredMessage& stored) { return records::msgDataJson(stored.record, stored.seq); }

// A message the server has no record of for the user: only its seq and
// the deleted status, every other field at its zero value.
Json missingJson(std::int64_t seq) {
  // An empty record decodes to the defaults, whose status is 2; that is why the status is set
  // again below.
  Json m = msgDataJson(StoredMessage{});
  m["seq"] = seq;
  m["status"] = 4;
  return m;
}

// The first sequence the user may still see. It is 1 until clearConversation raises it, and never
// less than 1.
std::int64_t minSeqOf(ServiceState& state, const QString& userID, const QString& conversationID) {
  return std::max<std::int64_t>(1, InboxState::of(state).minSeq.value(userID).value(conversationID, 1));
}

// The other party of a direct conversation, as its ID names it; user IDs
// may hold "_", so the known own ID is taken off whichever end it is on.
QString peerIn(const QString& conversationID, const QString& me) {
  // Empty for groups and for pairs that do not contain `me`; pulledJson takes that to mean there
  // is no single peer.
  if (!conversationID.startsWith(QLatin1String("si_"))) return QString();
  const QString pair = conversationID.mid(3);
  // In "si_a_b_c" the caller "a_b" matches at the front and gets "c", while the caller "c" matches
  // at the end and gets "a_b".
  if (pair.startsWith(me + QLatin1Char('_'))) return pair.mid(me.size() + 1);
  if (pair.endsWith(QLatin1Char('_') + me)) return pair.left(pair.size() - me.size() - 1);
  return QString();
}

// What a pull shows of one stored message to `me`.
Json pulledJson(ServiceState& state, const StoredMessage& stored, const QString& me, std::int64_t read) {
  InboxState& inbox = InboxState::of(state);
  // Tested before the recall, so a message that was both deleted by this user and recalled shows
  // as deleted. Sender, times and IDs stay; only the content is blanked.
  if (inbox.deletedFor.value(me).value(stored.conversationID).contains(stored.seq)) {
    Json gone = msgDataJson(stored);
    gone["content"] = "";
    gone["status"] = 4;
    return gone;
  }
  Json record = msgDataJson(stored);
  // Own messages count as read once the peer's cursor passed them; in a
  // group no one cursor says so.
  const QString peer = peerIn(stored.conversationID, me);
  const std::int64_t peerRead = peer.isEmpty() ? 0 : inbox.hasRead.value(peer).value(stored.conversationID, 0);
  // With the peer's cursor at 5, an own message 5 is read and 6 is not. Others' messages are
  // measured against the caller's cursor `read` in the same way. In a group peerRead is 0, so own
  // messages stay unread.
  record["isRead"] = stored.sendID == me ? stored.seq <= peerRead : stored.seq <= read;
  const auto revoked = inbox.revoked.value(stored.conversationID);
  if (revoked.contains(stored.seq)) {
    const RevokeMark mark = revoked.value(stored.seq);
    // Looked up at the time of the pull, so the nickname is the current one; a revoker without an
    // account gives an empty name.
    const Account* revoker = state.accountByUserID(mark.revokerID);
    const Json content = {{"revokerID", mark.revokerID.toStdString()},
                          {"revokerRole", mark.revokerRole},
                          {"clientMsgID", record["clientMsgID"]},
                          {"revokerNickname", revoker ? revoker->nickname.toStdString() : std::string()},
                          {"revokeTime", mark.at},
                          {"sourceMessageSendTime", record["sendTime"]},
                          {"sourceMessageSendID", record["sendID"]},
                          {"sourceMessageSenderNickname", record["senderNickname"]},
                          {"sessionType", record["sessionType"]},
                          {"seq", stored.seq},
                          {"ex", ""}};
    // Wrapped twice: the recall data is a JSON string inside "detail", and that object is then
    // Base64 like any content. A reader has to decode, parse, and parse "detail" again.
    const Json detail = {{"detail", content.dump()}};
    // Type and content are replaced only in this answer. The message keeps its place, seq and
    // clientMsgID, so the client can match the recall to what it already shows.
    record["contentType"] = 2101;
    record["content"] = QByteArray::fromStdString(detail.dump()).toBase64().toStdString();
  }
  return record;
}

bool ownsConversation(ServiceState& state, const QString& conversationID, const QString& userID) {
  // Membership is asked at the time of the call, so a user who has left the group no longer
  // reaches its messages through this check.
  if (conversationID.startsWith(QLatin1String("sg_"))) return state.groups().isMember(conversationID.mid(3), userID);
  // Other kinds of conversation, such as those with the "n_" prefix, belong to nobody here.
  if (!conversationID.startsWith(QLatin1String("si_"))) return false;
  return conversationID.mid(3).split(QLatin1Char('_')).contains(userID);
}

QStringList conversationsOf(ServiceState& state, const QString& userID) {
  QStringList out;
  for (const QString& id : state.messages().conversations()) {
    if (ownsConversation(state, id, userID)) out << id;
  }
  // Makes the result independent of the order in which the store lists its conversations.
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
    // A conversation without messages is left out of both maps, which therefore hold the same
    // keys.
    if (seq < 1) continue;
    maxSeqs[id.toStdString()] = seq;
    // Can be greater than the maximum: after clearing a conversation whose newest message is 12,
    // the minimum is 13 and nothing is left to pull.
    minSeqs[id.toStdString()] = minSeqOf(state, me, id);
  }
  Json data = Json::object();
  // Empty maps are left out of the answer altogether, not sent as {}.
  if (!maxSeqs.empty()) data["maxSeqs"] = maxSeqs;
  if (!minSeqs.empty()) data["minSeqs"] = minSeqs;
  return Reply::ok(data);
}

Reply pullBySeq(ServiceState& state, const Request& request) {
  requireOperationID(request);
  const Json body = bodyObject(request);
  const QString me = selfNamed(state, request, body, "userID");
  // Without "seqRanges" a null is passed on, which gives an empty answer and no error.
  const auto ranges = body.find("seqRanges");
  return Reply::ok(pullBySeqRanges(state, me, ranges == body.end() ? Json() : *ranges));
}

Reply readAndMaxSeq(ServiceState& state, const Request& request) {
  requireOperationID(request);
  const Json body = bodyObject(request);
  const QString me = selfNamed(state, request, body, "userID");
  Json data = {{"pinnedConversationIDs", nullptr}};
  // The worker leaves "seqs" out when there is nothing to list, hence the test before copying it.
  const Json seqs = readAndMaxSeqs(state, me, texts(body, "conversationIDs"));
  if (seqs.contains("seqs")) data["seqs"] = seqs["seqs"];
  return Reply::ok(data);
}

// Moves the caller's read cursor in one conversation and sends a notice of it. The cursor has to
// lie between 1 and the newest sequence.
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
  // The cursor never moves back: with 9 stored, a late request for 7 leaves 9.
  read = std::max(read, hasReadSeq);
  Json seqs;  // null when none, as Go writes a nil list
  const auto listed = body.find("seqs");
  if (listed != body.end() && listed->is_array() && !listed->empty()) seqs = *listed;
  const Json tips = {{"markAsReadUserID", me.toStdString()},
                     {"conversationID", id.toStdString()},
                     {"seqs", seqs},
                     {"hasReadSeq", hasReadSeq}};
  // A direct chat's peer learns of the read too; a group's members do not.
  QStringList told{me};
  // In a group this stays the caller, so the notice is addressed to themselves; in a direct chat
  // it becomes the peer.
  QString recvID = me;
  if (id.startsWith(QLatin1String("si_"))) {
    for (const QString& user : id.mid(3).split(QLatin1Char('_'))) {
      if (user != me) {
        told << user;
        recvID = user;
      }
    }
  }
  // Sent with the number 1, which revokeMsg uses for direct chats, even when the conversation is a
  // group.
  notices::tell(state, {me, recvID, 1, 2200, tips}, told);
  return Reply::ok();
}

// Everyone who gets a conversation's notices.
QStringList membersOf(ServiceState& state, const QString& conversationID) {
  if (conversationID.startsWith(QLatin1String("sg_"))) {
    // An unknown group has no members, so nobody is told.
    const GroupRecord* group = state.groups().find(conversationID.mid(3));
    return group ? group->members : QStringList();
  }
  return conversationID.mid(3).split(QLatin1Char('_'));
}

// A recall does not touch the stored message: it leaves a RevokeMark, from which pulledJson builds
// what later pulls show and which the search uses to skip the message. The permission checks have
// to come before the mark is inserted.
Reply revokeMsg(ServiceState& state, const Request& request) {
  requireOperationID(request);
  const Json body = bodyObject(request);
  const QString me = selfNamed(state, request, body, "userID");
  const QString id = text(body, "conversationID");
  const std::int64_t seq = integer(body, "seq");
  if (id.isEmpty()) throw errs::args(QStringLiteral("conversationID is empty"));
  if (seq < 1) throw errs::args(QStringLiteral("seq is invalid"));
  if (!ownsConversation(state, id, me)) throw errs::noPermission(QStringLiteral("not in conversation"));
  // A range of one sequence; an empty result means the store holds no message there.
  const QList<StoredMessage> found = state.messages().range(id, seq, seq);
  if (found.isEmpty()) throw errs::recordNotFound(QStringLiteral("msg not found"));
  const StoredMessage& message = found.first();
  InboxState& inbox = InboxState::of(state);
  // The first mark stays as it is; a second recall would otherwise replace its time and revoker.
  if (inbox.revoked.value(id).contains(seq)) throw ApiError{1404, QStringLiteral("MsgAlreadyRevoke"), QStringLiteral("msg already revoke")};

  RevokeMark mark;
  mark.revokerID = me;
  mark.at = state.nowMs();
  QString groupID;
  if (id.startsWith(QLatin1String("sg_"))) {
    groupID = id.mid(3);
    const GroupRecord* group = state.groups().find(groupID);
    // Roles are compared as numbers: 100 may recall any message, 60 only those of a sender with
    // 20, so one 60 cannot recall another's. If the group is not found, both sides count as 20 and
    // only one's own message remains allowed.
    mark.revokerRole = group ? group->roleOf(me) : 20;
    const int senderRole = group ? group->roleOf(message.sendID) : 20;
    // The owner recalls anyone's message, an admin an ordinary member's.
    const bool allowed = message.sendID == me || mark.revokerRole == 100 || (mark.revokerRole == 60 && senderRole == 20);
    if (!allowed) throw errs::noPermission(QStringLiteral("no permission to revoke"));
  } else if (message.sendID != me) {
    // In a direct chat there are no roles, so the other side's message cannot be recalled.
    throw errs::noPermission(QStringLiteral("only revoke own message"));
  }
  // From here on the recall is in force; the notice that follows only tells clients about it.
  inbox.revoked[id].insert(seq, mark);

  const Json tips = {{"revokerUserID", me.toStdString()},
                     {"clientMsgID", message.clientMsgID.toStdString()},
                     {"revokeTime", mark.at},
                     {"sesstionType", groupID.isEmpty() ? 1 : 3},
                     {"seq", seq},
                     {"conversationID", id.toStdString()},
                     {"isAdminRevoke", message.sendID != me}};
  // Needed for direct chats only, where it ends up as the other party; a group's notice is
  // addressed to groupID instead.
  QString peer = me;
  for (const QString& user : membersOf(state, id)) {
    if (user != me) peer = user;
  }
  const notices::Notice notice = groupID.isEmpty() ? notices::Notice{me, peer, 1, 2101, tips}
                                                   : notices::Notice{me, groupID, 3, 2101, tips};
  // The list includes the caller, so their other devices can learn of the recall as well.
  notices::tell(state, notice, membersOf(state, id));
  return Reply::ok();
}

// A missing or null list gives an empty one and leaves it to the caller to refuse that. Any other
// type, or one element that is not an integer, refuses the whole request; 3.0 counts as a fraction
// here.
QList<std::int64_t> seqList(const Json& body, const char* key) {
  QList<std::int64_t> out;
  const auto it = body.find(key);
  if (it == body.end() || it->is_null()) return out;
  if (!it->is_array()) throw errs::args(QStringLiteral("json: cannot unmarshal into field %1 of type []int64").arg(QLatin1String(key)));
  for (const Json& v : *it) {
    if (!v.is_number_integer()) throw errs::args(QStringLiteral("json: cannot unmarshal into []int64"));
    out << v.get<std::int64_t>();
  }
  return out;
}

// Hides messages from the caller only: the sequences go into a set under their user ID, the stored
// messages remain and other users still see them.
Reply deleteMsgs(ServiceState& state, const Request& request) {
  requireOperationID(request);
  const Json body = bodyObject(request);
  const QString me = selfNamed(state, request, body, "userID");
  const QString id = text(body, "conversationID");
  const QList<std::int64_t> seqs = seqList(body, "seqs");
  if (id.isEmpty()) throw errs::args(QStringLiteral("conversationID is empty"));
  if (seqs.isEmpty()) throw errs::args(QStringLiteral("seqs is empty"));
  QSet<std::int64_t>& deleted = InboxState::of(state).deletedFor[me][id];
  // A set, so deleting the same message twice has no further effect.
  for (std::int64_t seq : seqs) deleted.insert(seq);
  return Reply::ok();
}

Reply clearConversation(ServiceState& state, const Request& request) {
  requireOperationID(request);
  const Json body = bodyObject(request);
  const QString me = selfNamed(state, request, body, "userID");
  const QStringList ids = texts(body, "conversationIDs");
  // An empty list is refused and does not mean "all conversations".
  if (ids.isEmpty()) throw errs::args(QStringLiteral("conversationIDs is empty"));
  // As the real server does: the user's first seq moves past the newest.
  for (const QString& id : ids) InboxState::of(state).minSeq[me][id] = state.messages().maxSeq(id) + 1;
  return Reply::ok();
}

}  // namespace

// Keeps one InboxState for each ServiceState by storing it as a child object: the first call
// creates it and later calls find the same one. The parent deletes its children, so no caller may
// delete it.
InboxState& InboxState::of(ServiceState& state) {
  if (auto* found = state.findChild<InboxState*>(QString(), Qt::FindDirectChildrenOnly)) return *found;
  return *new InboxState(&state);
}

// Answers several ranges at once. A range that is malformed fails the whole call, while one that
// is empty or names a conversation the user may not read is passed over.
Json pullBySeqRanges(ServiceState& state, const QString& me, const Json& seqRanges) {
  Json msgs = Json::object();
  if (seqRanges.is_array()) {
    for (const Json& range : seqRanges) {
      if (!range.is_object()) throw errs::args(QStringLiteral("json: cannot unmarshal into SeqRange"));
      const QString id = text(range, "conversationID");
      const std::int64_t maxSeq = state.messages().maxSeq(id);
      if (!ownsConversation(state, id, me) || maxSeq < 1) continue;
      // Clamped to what the user still has; more than "num" gives the last.
      const std::int64_t begin = std::max<std::int64_t>(integer(range, "begin"), minSeqOf(state, me, id));
      // Asking beyond the newest message is allowed: with 50 as the newest, an end of 100 becomes
      // 50 and "isEnd" is true.
      const std::int64_t end = std::min<std::int64_t>(integer(range, "end"), maxSeq);
      const std::int64_t num = integer(range, "num");
      if (begin > end || num < 1) continue;
      // The newest part of the range wins: begin 1, end 50 and num 20 give first = 31, so messages
      // 31 to 50 are returned.
      const std::int64_t first = std::max(begin, end - num + 1);
      // Keyed by sequence so that the loop below can notice the holes in what the store returned.
      QHash<std::int64_t, StoredMessage> found;
      for (const StoredMessage& m : state.messages().range(id, first, end)) found.insert(m.seq, m);
      const std::int64_t read = InboxState::of(state).hasRead.value(me).value(id, 0);
      Json list = Json::array();
      // Every sequence from first to end gets exactly one entry, in rising order; a hole becomes a
      // placeholder from missingJson, so the client does not have to ask for it again.
      for (std::int64_t seq = first; seq <= end; ++seq) {
        const auto it = found.constFind(seq);
        list.push_back(it == found.constEnd() ? missingJson(seq) : pulledJson(state, *it, me, read));
      }
      // Keyed by conversation, so if two ranges name the same one, the later range replaces the
      // earlier.
      msgs[id.toStdString()] = {{"Msgs", list}, {"isEnd", end >= maxSeq}, {"endSeq", end}};
    }
  }
  Json data = Json::object();
  if (!msgs.empty()) data["msgs"] = msgs;
  return data;
}

Json readAndMaxSeqs(ServiceState& state, const QString& me, const QStringList& wanted) {
  const QHash<QString, std::int64_t> read = InboxState::of(state).hasRead.value(me);
  Json seqs = Json::object();
  for (const QString& id : conversationsOf(state, me)) {
    // An empty list asks for all conversations. The loop runs over the user's own, so a foreign ID
    // in the request is dropped without an error.
    if (!wanted.isEmpty() && !wanted.contains(id)) continue;
    const std::int64_t maxSeq = state.messages().maxSeq(id);
    // Fetched only for the send time of the newest message; if the store has none, the time is 0.
    const QList<StoredMessage> last = state.messages().range(id, maxSeq, maxSeq);
    seqs[id.toStdString()] = {{"maxSeq", maxSeq},
                              {"hasReadSeq", read.value(id, 0)},
                              {"maxSeqTime", last.isEmpty() ? 0 : last.first().sendTime}};
  }
  Json data = Json::object();
  if (!seqs.empty()) data["seqs"] = seqs;
  return data;
}

namespace {

// What the search reads of a stored message: its kind, the text a hit
// carries and the text searched (a file's caption and name), or none for
// what the search never lists (service carriers, notices).
struct Searchable {
  // `searched` may hold more than `text`: a file is found by its name even when the hit shows its
  // caption.
  QString kind, text, searched;
};
std::optional<Searchable> searchable(const StoredMessage& stored) {
  QByteArray content;
  for (const Field& f : parseFields(stored.record).value_or(QList<Field>())) {
    if (f.number == 12) content = f.bytes;
  }
  // With exceptions turned off, content that is not valid JSON gives a discarded value, which
  // fails the object test below and keeps the message out of the search.
  const Json root = Json::parse(content.toStdString(), nullptr, false);
  if (!root.is_object()) return std::nullopt;
  const auto textAt = [&root](const char* key) {
    const auto it = root.find(key);
    return it != root.end() && it->is_string() ? QString::fromStdString(it->get<std::string>()) : QString();
  };
  // The kind is taken from the stored contentType; the JSON only supplies the texts.
  switch (stored.contentType) {
    case 101: {
      if (root.contains("service")) return std::nullopt;
      const QString text = textAt("content");
      return Searchable{QStringLiteral("text"), text, text};
    }
    case 102: {
      const QString caption = textAt("caption");
      return Searchable{QStringLiteral("image"), caption, caption};
    }
    case 104: {
      const QString caption = textAt("caption");
      return Searchable{QStringLiteral("video"), caption, caption};
    }
    case 105: {
      const QString caption = textAt("caption"), name = textAt("fileName");
      // A file "plan.pdf" without a caption shows its name; with the caption "Draft" it shows
      // "Draft" and searches "Draft plan.pdf", so either word finds it.
      return Searchable{QStringLiteral("file"), caption.isEmpty() ? name : caption, caption + QLatin1Char(' ') + name};
    }
    default: return std::nullopt;
  }
}

// The caller's messages whose text holds the query, newest first, from
// their own conversations only; "before" pages by send time.
Reply searchMsgs(ServiceState& state, const Request& request) {
  constexpr int kPage = 20;
  requireOperationID(request);
  const TokenInfo caller = imCaller(state, request);
  const Json body = bodyObject(request);
  // Query and text are both lowered before comparing, so case does not matter. A query of spaces
  // alone is empty after trimming and is refused.
  const QString q = text(body, "q").trimmed().toLower();
  const QString only = text(body, "conversationID");
  // Works as an exclusive upper limit on the send time; zero or less means no limit.
  const std::int64_t before = integer(body, "before");
  if (q.isEmpty()) throw errs::args(QStringLiteral("q is empty"));
  const QString me = caller.userID;
  InboxState& inbox = InboxState::of(state);
  struct Found {
    StoredMessage stored;
    QString kind, text;
  };
  QList<Found> found;
  for (const QString& id : conversationsOf(state, me)) {
    if (!only.isEmpty() && id != only) continue;
    // Starts at the user's first visible sequence, so messages they have cleared are not found.
    const std::int64_t floor = minSeqOf(state, me, id);
    const auto revoked = inbox.revoked.value(id);
    const auto deleted = inbox.deletedFor.value(me).value(id);
    for (const StoredMessage& m : state.messages().range(id, floor, state.messages().maxSeq(id))) {
      // Recalled messages and those the caller deleted must not come back through the search, as
      // the store still holds their full text.
      if (revoked.contains(m.seq) || deleted.contains(m.seq)) continue;
      if (before > 0 && m.sendTime >= before) continue;
      const auto what = searchable(m);
      if (!what || !what->searched.toLower().contains(q)) continue;
      found << Found{m, what->kind, what->text};
    }
  }
  // Matches were gathered conversation by conversation, so they have to be sorted together before
  // the page is cut. Equal send times fall back to the higher seq first.
  std::stable_sort(found.begin(), found.end(), [](const Found& a, const Found& b) {
    return a.stored.sendTime != b.stored.sendTime ? a.stored.sendTime > b.stored.sendTime : a.stored.seq > b.stored.seq;
  });
  Json hits = Json::array();
  for (qsizetype i = 0; i < found.size() && i < kPage; ++i) {
    const Found& f = found[i];
    hits.push_back({{"conversationID", f.stored.conversationID.toStdString()},
                    {"clientMsgID", f.stored.clientMsgID.toStdString()},
                    {"seq", f.stored.seq},
                    {"sendID", f.stored.sendID.toStdString()},
                    {"sendTime", f.stored.sendTime},
                    {"kind", f.kind.toStdString()},
                    {"text", f.text.toStdString()}});
  }
  // All matches were collected, so this is exact: 20 give false, 21 give true.
  return Reply::ok({{"hits", hits}, {"more", found.size() > kPage}});
}

}  // namespace

void installSvcRoutes(Router& router, ServiceState& state);

void installInboxRoutes(Router& router, ServiceState& state) {
  ServiceState* s = &state;
  // Creates the state object now, before the first request can arrive.
  InboxState::of(state);
  router.add("POST", QStringLiteral("/api/msg/newest_seq"), [s](const Request& r) { return newestSeq(*s, r); });
  router.add("POST", QStringLiteral("/api/msg/pull_msg_by_seq"), [s](const Request& r) { return pullBySeq(*s, r); });
  router.add("POST", QStringLiteral("/api/msg/get_conversations_has_read_and_max_seq"),
             [s](const Request& r) { return readAndMaxSeq(*s, r); });
  router.add("POST", QStringLiteral("/api/msg/mark_conversation_as_read"),
             [s](const Request& r) { return markAsRead(*s, r); });
  router.add("POST", QStringLiteral("/api/msg/revoke_msg"), [s](const Request& r) { return revokeMsg(*s, r); });
  router.add("POST", QStringLiteral("/api/msg/delete_msgs"), [s](const Request& r) { return deleteMsgs(*s, r); });
  router.add("POST", QStringLiteral("/api/msg/clear_conversation_msg"),
             [s](const Request& r) { return clearConversation(*s, r); });
  installObjectRoutes(router, state);
  installFriendRoutes(router, state);
  installSvcRoutes(router, state);
  router.add("POST", QStringLiteral("/svc/msg/search"), [s](const Request& r) { return searchMsgs(*s, r); });
}

}  // namespace localservice
