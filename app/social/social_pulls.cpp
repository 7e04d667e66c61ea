// The message operations of SocialApi: history pulls by server sequence,
// recalls, deletions, read cursors and read marks.
#include <algorithm>

#include <QStringDecoder>

#include "core/endpoints.h"
#include "core/message_payload.h"
#include "social/social_api.h"

using json_read::Json;
using json_read::textOf;

namespace {

// The reach to each side of the wanted seq, so a window spans at most 61 seqs: 100 gives 70 to
// 130, while 5 is clamped at the low end and gives 1 to 35.
constexpr qint64 kAroundReach = 30;
// The seqs covered by one backward step of findSeqIn. Together with kScanPulls this bounds a scan
// to the newest 20 * 80 = 1600 seqs of a chat.
constexpr qint64 kScanWindow = 80;
// A peer can name an ID that no message holds (a made-up pin): the scan
// gives up after this many pulls instead of reading the whole chat.
constexpr int kScanPulls = 20;

Json seqsJson(const QList<qint64>& seqs) {
  Json list = Json::array();
  for (qint64 seq : seqs) list.push_back(seq);
  return list;
}

// The base of the request bodies built here: callers add their own fields to the returned object.
Json meBody(const SocialApi& api) {
  Json body = Json::object();
  body["userID"] = json_read::utf8(api.session().userID);
  return body;
}

// The message arrays of a pull reply, by conversation: "Msgs" as the
// server writes it, "msgs" as some deployments do.
template <typename Visit>
void eachPulled(const Json& reply, Visit visit) {
  // A reply without this object yields no visits, so callers see an empty pull instead of an
  // error.
  const Json& msgs = json_read::field(reply, "msgs");
  if (!msgs.is_object()) return;
  for (auto it = msgs.begin(); it != msgs.end(); ++it) {
    if (!it.value().is_object()) continue;
    const Json* list = &json_read::field(it.value(), "Msgs");
    // The second spelling is tried only when the first is not an array. An empty "Msgs" still
    // wins, and the two lists are never merged.
    if (!list->is_array()) list = &json_read::field(it.value(), "msgs");
    if (!list->is_array()) continue;
    for (const Json& record : *list) {
      if (record.is_object()) visit(record);
    }
  }
}

// Recalled (2101) and, on the real server, deleted-for-me or missing
// (status 4) records.
bool isGone(const Json& record) {
  // Either mark alone is enough: a recall need not have status 4, and a record with status 4 may
  // keep its ordinary content type.
  return json_read::intOrParsed(json_read::field(record, "contentType")) == message_payload::kRevoke ||
         json_read::intOrParsed(json_read::field(record, "status")) == 4;
}

QList<TextMessage> oldestFirst(QList<TextMessage> messages) {
  // Records arrive grouped by conversation, so the sort is what merges them into one timeline. It
  // has to be stable: messages with the same send time keep the order in which the server listed
  // them.
  std::stable_sort(messages.begin(), messages.end(),
                   [](const TextMessage& a, const TextMessage& b) { return a.sendTime < b.sendTime; });
  return messages;
}

bool isBase64Char(QChar c) {
  return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9') || c == u'+' || c == u'/';
}

// Standard alphabet, length a multiple of 4, at most two "=" and only at
// the end: the form the server writes bytes in.
bool isStrictBase64(const QString& text) {
  if (text.isEmpty() || text.size() % 4 != 0) return false;
  // `body` ends up as the length without the trailing padding. "QUI=" gives 3, one "=", and
  // passes; "A===" gives 1, three "=", and is refused. An "=" further inside stays in the body and
  // fails the alphabet check.
  qsizetype body = text.size();
  while (body > 0 && text[body - 1] == u'=') --body;
  if (text.size() - body > 2) return false;
  return std::all_of(text.begin(), text.begin() + body, isBase64Char);
}

// Sends all ranges in one request. `cap` is the caller's limit for the reply, since a pull over
// many conversations needs a different one from a single window. The parameters are taken by value
// so that the coroutine's frame owns them while the request is under way.
QCoro::Task<Json> pullRanges(SocialApi api, Json ranges, qint64 cap) {
  Json body = meBody(api);
  body["seqRanges"] = std::move(ranges);
  body["order"] = 0;
  const QString token = api.session().token;
  const QUrl uri = api.line().endpoints().im(QStringLiteral("/msg/pull_msg_by_seq"));
  Json reply = co_await api.send(uri, std::move(body), token, cap);
  co_return reply;
}

Json rangeJson(const QString& conversationID, qint64 begin, qint64 end, qint64 num) {
  Json range = Json::object();
  range["conversationID"] = json_read::utf8(conversationID);
  range["begin"] = begin;
  range["end"] = end;
  range["num"] = num;
  return range;
}

QCoro::Task<Json> newestSeqs(SocialApi api) {
  const QString token = api.session().token;
  Json reply = co_await api.data(api.line().endpoints().im(QStringLiteral("/msg/newest_seq")), meBody(api), token);
  co_return reply;
}

// Works in two requests: the newest seq of each conversation first, then one pull with a range for
// each conversation that has messages. Recalled and deleted messages are reported by ID next to
// the live ones, so a caller can drop copies it already holds.
QCoro::Task<ChatHistory> recentIn(SocialApi api) {
  const Json newest = co_await newestSeqs(api);
  ChatHistory history;
  const Json& maxSeqs = json_read::field(newest, "maxSeqs");
  if (!maxSeqs.is_object()) co_return history;
  Json ranges = Json::array();
  for (auto it = maxSeqs.begin(); it != maxSeqs.end(); ++it) {
    // Listed before the seq is looked at: a conversation without messages still appears in
    // conversationIDs, though no range is pulled for it.
    history.conversationIDs << QString::fromStdString(it.key());
    const qint64 seq = json_read::intOrParsed(it.value());
    if (seq < 1) continue;
    // Both ends are inclusive, hence the minus 1. With a window of 10, seq 25 would give 16 to 25,
    // and seq 4 would be clamped to 1 to 4.
    const qint64 begin = std::max<qint64>(1, seq - (social_api::kRecentWindow - 1));
    // The server is asked for a full window even when the range is short.
    ranges.push_back(rangeJson(QString::fromStdString(it.key()), begin, seq, social_api::kRecentWindow));
  }
  // With nothing to pull the second request is saved, and the conversation IDs are still answered.
  if (ranges.empty()) co_return history;

  const Json pulled = co_await pullRanges(api, std::move(ranges), social_api::kHistoryCap);
  QList<TextMessage> messages;
  eachPulled(pulled, [&](const Json& record) {
    const QString id = textOf(record, "clientMsgID");
    // Status 4 lands in `revoked` just as a recall does, so the list alone does not tell the two
    // apart.
    if (!id.isEmpty() && isGone(record)) {
      history.revoked << id;
      return;
    }
    if (std::optional<TextMessage> message = social_api::textFromServer(record)) messages << *message;
  });
  history.messages = oldestFirst(std::move(messages));
  co_return history;
}

QCoro::Task<QList<TextMessage>> pullRangeIn(SocialApi api, QString conversationID, qint64 begin, qint64 end) {
  // Seqs count from 1. An impossible range is answered with an empty list and costs no request.
  if (conversationID.isEmpty() || end < begin || begin < 1) co_return QList<TextMessage>();
  // The count includes both ends: 70 to 130 asks for 130 - 70 + 1 = 61 messages.
  Json ranges = Json::array({rangeJson(conversationID, begin, end, end - begin + 1)});
  const Json reply = co_await pullRanges(api, std::move(ranges), net_client::kAnswerCap);
  co_return social_api::messagesFromPull(reply);
}

// Walks back from the newest seq, one window per pull, until the ID turns up. Answers 0 when it
// does not, which no real message can have as its seq. Each call also makes one request for the
// newest seqs, which `pulls` does not count.
QCoro::Task<qint64> findSeqIn(SocialApi api, QString conversationID, QString clientMsgID, int pulls) {
  // No message is known by an empty ID; a scan would read the whole chat.
  if (conversationID.isEmpty() || clientMsgID.isEmpty() || pulls < 1) co_return 0;
  const Json newest = co_await newestSeqs(api);
  qint64 top = json_read::intOrParsed(json_read::field(json_read::field(newest, "maxSeqs"), json_read::utf8(conversationID)));
  for (int pulled = 0; top >= 1 && pulled < pulls; ++pulled) {
    // The windows neither overlap nor leave gaps. From a top of 200 they are 121 to 200, 41 to 120
    // and 1 to 40; then `top` becomes 0 and the loop ends.
    const qint64 begin = top <= kScanWindow ? 1 : top - (kScanWindow - 1);
    const QList<TextMessage> window = co_await pullRangeIn(api, conversationID, begin, top);
    for (const TextMessage& m : window) {
      // The window holds only messages that survived messagesFromPull, so a recalled or deleted
      // message is not found even when its seq was covered.
      if (m.id == clientMsgID) co_return m.seq;
    }
    top = begin - 1;
  }
  co_return 0;
}

bool holds(const QList<TextMessage>& messages, const QString& clientMsgID) {
  return std::any_of(messages.begin(), messages.end(), [&](const TextMessage& m) { return m.id == clientMsgID; });
}

// Tries the caller's seq first, because that costs a single pull, and falls back to scanning by
// ID. An empty list means the place could not be found.
QCoro::Task<QList<TextMessage>> aroundIn(SocialApi api, QString conversationID, QString clientMsgID, qint64 seq) {
  qint64 at = seq;
  if (at <= 0) at = co_await findSeqIn(api, conversationID, clientMsgID, kScanPulls);
  if (at < 1) co_return QList<TextMessage>();
  QList<TextMessage> window =
      co_await pullRangeIn(api, conversationID, std::max<qint64>(1, at - kAroundReach), at + kAroundReach);
  // Without an ID there is nothing to check the window against, so the given seq is taken at its
  // word.
  if (clientMsgID.isEmpty() || holds(window, clientMsgID)) co_return window;
  // The seq given was stale (the chat was cleared and refilled, or it came
  // from another device's numbering): find the message itself, the pull
  // just made counted against the scan's limit.
  const qint64 found = co_await findSeqIn(api, conversationID, clientMsgID, kScanPulls - 1);
  // The first window is not handed out as a substitute: it shows some other part of the chat, and
  // the caller would take it for the right one.
  if (found < 1) co_return QList<TextMessage>();
  QList<TextMessage> moved =
      co_await pullRangeIn(api, conversationID, std::max<qint64>(1, found - kAroundReach), found + kAroundReach);
  co_return moved;
}

// Used where only success matters: the reply's data is dropped, and a refusal reaches the caller
// as an exception.
QCoro::Task<void> postIm(SocialApi api, QString path, Json body) {
  const QString token = api.session().token;
  co_await api.data(api.line().endpoints().im(path), std::move(body), token);
}

QCoro::Task<void> revokeIn(SocialApi api, QString conversationID, qint64 seq) {
  Json body = meBody(api);
  body["conversationID"] = json_read::utf8(conversationID);
  body["seq"] = seq;
  try {
    co_await postIm(api, QStringLiteral("/msg/revoke_msg"), std::move(body));
  } catch (const ChatApiException& e) {
    // A message that was recalled before is already in the wanted state, so repeating a recall
    // succeeds. Other refusals go on to the caller.
    if (!social_api::isAlreadyRevoked(e)) throw;
  }
}

}  // namespace

QCoro::Task<QHash<QString, ReadCursor>> SocialApi::readCursors() {
  // The lambda captures nothing and takes a copy of the object as its parameter. Captures would
  // die with the temporary lambda at the end of this statement, while parameters live in the
  // coroutine's frame, so the task can outlast this SocialApi.
  return [](SocialApi api) -> QCoro::Task<QHash<QString, ReadCursor>> {
    const QString token = api.session().token;
    const QUrl uri = api.line().endpoints().im(QStringLiteral("/msg/get_conversations_has_read_and_max_seq"));
    const Json reply = co_await api.data(uri, meBody(api), token);
    QHash<QString, ReadCursor> out;
    const Json& seqs = json_read::field(reply, "seqs");
    if (!seqs.is_object()) co_return out;
    for (auto it = seqs.begin(); it != seqs.end(); ++it) {
      // A malformed entry is left out of the result, which differs from a cursor with zeros.
      if (!it.value().is_object()) continue;
      ReadCursor cursor;
      cursor.hasReadSeq = json_read::intOrParsed(json_read::field(it.value(), "hasReadSeq"));
      cursor.maxSeq = json_read::intOrParsed(json_read::field(it.value(), "maxSeq"));
      out.insert(QString::fromStdString(it.key()), cursor);
    }
    co_return out;
  }(*this);
}

QCoro::Task<ChatHistory> SocialApi::recentMessages() { return recentIn(*this); }

QCoro::Task<QList<TextMessage>> SocialApi::pullSeqRange(QString conversationID, qint64 begin, qint64 end) {
  return pullRangeIn(*this, std::move(conversationID), begin, end);
}

QCoro::Task<QList<TextMessage>> SocialApi::messagesAround(QString conversationID, QString clientMsgID, qint64 seq) {
  return aroundIn(*this, std::move(conversationID), std::move(clientMsgID), seq);
}

QCoro::Task<qint64> SocialApi::findSeq(QString conversationID, QString clientMsgID) {
  return findSeqIn(*this, std::move(conversationID), std::move(clientMsgID), kScanPulls);
}

QCoro::Task<void> SocialApi::revokeMine(QString conversationID, qint64 seq) {
  return revokeIn(*this, std::move(conversationID), seq);
}

// An empty `seqs` is posted as it is, unlike in markConversationRead, which then sends nothing.
QCoro::Task<void> SocialApi::deleteForMe(QString conversationID, QList<qint64> seqs) {
  Json body = meBody(*this);
  body["conversationID"] = json_read::utf8(conversationID);
  body["seqs"] = seqsJson(seqs);
  return postIm(*this, QStringLiteral("/msg/delete_msgs"), std::move(body));
}

QCoro::Task<void> SocialApi::clearConversation(QString conversationID) {
  Json body = meBody(*this);
  body["conversationIDs"] = Json::array({json_read::utf8(conversationID)});
  return postIm(*this, QStringLiteral("/msg/clear_conversation_msg"), std::move(body));
}

QCoro::Task<void> SocialApi::markConversationRead(QString conversationID, qint64 hasReadSeq, QList<qint64> seqs) {
  return [](SocialApi api, QString id, qint64 read, QList<qint64> list) -> QCoro::Task<void> {
    // Without seqs nothing is posted, whatever value hasReadSeq has.
    if (id.isEmpty() || list.isEmpty()) co_return;
    Json body = meBody(api);
    body["conversationID"] = json_read::utf8(id);
    body["seqs"] = seqsJson(list);
    body["hasReadSeq"] = read;
    co_await postIm(api, QStringLiteral("/msg/mark_conversation_as_read"), std::move(body));
  }(*this, std::move(conversationID), hasReadSeq, std::move(seqs));
}

namespace social_api {

// Content may come as base64 or as plain text, and nothing in the record says which. It is decoded
// only if it has the strict form and the bytes are valid UTF-8: "e30=" becomes "{}", whereas the
// plain word "abcd" also looks like base64 but yields the bytes 69 B7 1D, which are not UTF-8, and
// stays "abcd".
QString pulledContent(const QString& content) {
  if (!isStrictBase64(content)) return content;
  const QByteArray bytes = QByteArray::fromBase64(content.toLatin1());
  QStringDecoder decode(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  // The conversion runs while this string is built, so hasError has a meaning only after this
  // line.
  const QString text = decode(bytes);
  if (decode.hasError()) return content;
  return text;
}

// Answers none for a record without content. Otherwise it only gathers the fields, and
// messageFromPayload decides whether they make a message, so callers must expect none for other
// records too.
std::optional<TextMessage> textFromServer(const Json& record) {
  const QString content = textOf(record, "content");
  if (content.isEmpty()) return std::nullopt;
  const QString text = pulledContent(content);
  if (text.isEmpty()) return std::nullopt;
  message_payload::ReceivedFields fields;
  fields.clientMsgID = textOf(record, "clientMsgID");
  fields.contentType = json_read::intOrParsed(json_read::field(record, "contentType"));
  fields.groupID = textOf(record, "groupID");
  fields.payload = text;
  fields.recvID = textOf(record, "recvID");
  fields.sendID = textOf(record, "sendID");
  fields.sendTime = json_read::serverTimeMs(json_read::intOrParsed(json_read::field(record, "sendTime")));
  fields.senderNickname = textOf(record, "senderNickname");
  fields.seq = json_read::intOrParsed(json_read::field(record, "seq"));
  fields.isRead = json_read::trueOnly(json_read::field(record, "isRead"));
  return message_payload::messageFromPayload(fields);
}

// Gone records are dropped without a trace here; recentIn is the one that collects their IDs.
QList<TextMessage> messagesFromPull(const Json& reply) {
  QList<TextMessage> messages;
  eachPulled(reply, [&messages](const Json& record) {
    if (isGone(record)) return;
    if (std::optional<TextMessage> message = textFromServer(record)) messages << *message;
  });
  return oldestFirst(std::move(messages));
}

bool isAlreadyRevoked(const ChatApiException& error) {
  // Either sign is enough. The text is compared in lower case and without the final "d", so
  // "Already revoked" matches as well.
  return error.code == 1404 || error.serverText.toLower().contains(QLatin1String("already revoke"));
}

}  // namespace social_api
