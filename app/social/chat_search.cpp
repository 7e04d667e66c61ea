/*
 * Searches messages through the service and prepares hits for display. `find` sends the query and
 * reads the reply leniently, while the helpers work on messages already at hand: `messageSays`
 * tests one against a query, `hitOf` turns it into the same hit type the service's results use,
 * and `markedLine` shortens a line and marks the matches.
 */
#include "social/chat_search.h"

#include <chrono>

#include "core/json_read.h"

using json_read::Json;

QCoro::Task<MessageSearch::Found> MessageSearch::find(QString q, qint64 before, QString conversationID) const {
  Json body = Json::object();
  body["q"] = json_read::utf8(q);
  if (!conversationID.isEmpty()) body["conversationID"] = json_read::utf8(conversationID);
  if (before > 0) body["before"] = before;
  // These copies live in the coroutine's frame, so the request doesn't depend on this object's
  // members while it is awaited.
  const NetLine line = line_;
  const Session session = session_;
  const ScopeToken scope = scope_;
  const Json data = co_await channel_api::qvService(line, session, QStringLiteral("/msg/search"), std::move(body),
                                                    std::chrono::seconds(12), scope);
  Found found;
  const auto hits = data.find("hits");
  if (hits != data.end() && hits->is_array()) {
    for (const Json& j : *hits) {
      if (j.is_object()) found.hits << MessageHit::fromJson(j);
    }
  }
  const auto more = data.find("more");
  // A missing or non-boolean `more` counts as false, so paging ends rather than failing on an odd
  // reply.
  found.more = more != data.end() && more->is_boolean() && more->get<bool>();
  co_return found;
}

namespace chat_search {

MessageHit hitOf(const TextMessage& message, const QString& conversationID) {
  MessageHit hit;
  hit.conversationID = conversationID;
  hit.clientMsgID = message.id;
  hit.seq = message.seq;
  hit.sendID = message.sendID;
  hit.sendTime = message.sendTime;
  const QString& kind = message.mediaKind;
  // A list knows three media marks; voice notes, stickers and the like
  // are listed as pictures.
  if (!message.isMedia()) {
    hit.kind = QStringLiteral("text");
  } else if (kind == u"file" || kind == u"video") {
    hit.kind = kind;
  } else {
    hit.kind = QStringLiteral("image");
  }
  hit.text = message.text;
  if (kind == u"file" && hit.text.trimmed().isEmpty()) hit.text = message.mediaName;
  return hit;
}

bool messageSays(const TextMessage& message, const QString& query) {
  if (query.isEmpty() || message.isService()) return false;
  QString searched = message.text;
  if (message.isMedia()) {
    // The space keeps text and file name apart: "ab" with "c.pdf" is searched as "ab c.pdf", which
    // "bc" doesn't match.
    searched += QLatin1Char(' ');
    if (message.mediaKind == u"file") searched += message.mediaName;
  }
  return searched.toLower().contains(query.toLower());
}

MarkedLine markedLine(const QString& line, const QString& query) {
  MarkedLine out;
  // One line: each break becomes a space, so marks keep their places.
  QString flat = line;
  for (QChar& c : flat) {
    if (c == u'\n' || c == u'\r' || c == QChar::LineSeparator || c == QChar::ParagraphSeparator) c = u' ';
  }
  out.text = flat;
  if (query.isEmpty()) return out;
  const QString lower = flat.toLower();
  const QString q = query.toLower();
  // Lower-casing may change a string's length (rare letters); marks are
  // then left out rather than placed wrong.
  if (lower.size() != flat.size()) return out;
  int first = int(lower.indexOf(q));
  if (first < 0) return out;
  int offset = 0;
  // A match far into the line is brought forward, keeping eight characters before it. With the
  // first match at 20, the text restarts at 12 behind an ellipsis; the shift is 1 - 12 = -11, so
  // the mark lands at 9.
  if (first > 12) {
    offset = first - 8;
    out.text = QStringLiteral("…") + flat.mid(offset);
  }
  const int shift = offset > 0 ? 1 - offset : 0;
  // Each search resumes after the previous match, so marks never overlap: "aa" in "aaa" is marked
  // once.
  for (int at = first; at >= 0; at = int(lower.indexOf(q, at + q.size()))) {
    out.marks.append({at + shift, int(q.size())});
  }
  return out;
}

}  // namespace chat_search
