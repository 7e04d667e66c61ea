#pragma once

#include <chrono>
#include <optional>
#include <utility>

#include <QList>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include "core/chat_api.h"
#include "core/clock.h"
#include "core/net_line.h"
#include "core/owner_scope.h"
#include "moments/moment_records.h"

// The client of the feed API (the paths under "/moments"): one request per
// operation, judged by its envelope alone whatever the HTTP status. Every
// failure is a ChatApiException whose message is ready to show (code 0, no
// server text); a request whose owner went ends with ScopeCancelled.
// Nothing is retried and nothing is kept but the account, the line and the
// owner. A call copies what it needs before it waits, so the client may go
// while its calls run.
class MomentsApi {
 public:
  using Json = json_read::Json;

  static constexpr std::chrono::milliseconds kGetTimeout{15000};
  static constexpr std::chrono::milliseconds kPostTimeout{15000};
  static constexpr std::chrono::milliseconds kCreateTimeout{30000};

  // Requests go through `line`, whose timers stamp their operation IDs.
  MomentsApi(Session session, NetLine line, ScopeToken scope = {});

  // "" asks for the first page.
  QCoro::Task<MomentPage> feed(QString cursor);
  QCoro::Task<MomentPage> user(QString userID, QString cursor);
  QCoro::Task<Moment> post(QString postID);
  // `body`: the post as the outbox sends it.
  QCoro::Task<Moment> create(Json body);
  // `replyTo`: the ID of the comment answered, "" for none.
  QCoro::Task<Moment> comment(QString postID, QString text, QString replyTo = QString());
  QCoro::Task<Moment> like(QString postID, bool on);
  QCoro::Task<void> deletePost(QString postID);
  // The post as it now is, when the service gives one.
  QCoro::Task<std::optional<Moment>> deleteComment(QString commentID);
  // `commentID` "" reports the post itself.
  QCoro::Task<void> report(QString commentID, QString postID, QString reason);
  QCoro::Task<MomentBadge> badge();
  QCoro::Task<void> seen();
  // The next cursor ("" at the end) and the notices.
  QCoro::Task<std::pair<QString, QList<MomentNotice>>> inbox(QString cursor);
  QCoro::Task<void> readInbox();
  QCoro::Task<MomentPrefs> prefs();
  // One setting a call; the whole settings after the change.
  QCoro::Task<MomentPrefs> setPrefs(Json changes);
  QCoro::Task<QList<MomentTag>> tags();
  // `id` "" makes a new tag; the whole tag list after the change.
  QCoro::Task<QList<MomentTag>> saveTag(QString id, QStringList members, QString name);
  QCoro::Task<QList<MomentTag>> deleteTag(QString id);
  // None when the service knows no preview.
  QCoro::Task<std::optional<MomentLink>> link(QString url);
  QCoro::Task<QStringList> thumbs(QString userID);

  const Session& session() const { return session_; }
  NetLine line() const { return line_; }

 private:
  // The request's "data" object after the envelope's checks.
  QCoro::Task<Json> get(QString path, QList<std::pair<QString, QString>> query = {});
  QCoro::Task<Json> send(QString path, Json body, std::chrono::milliseconds timeout = kPostTimeout);

  Session session_;
  NetLine line_;
  ScopeToken scope_;
};

namespace moments_api {

// A path segment made of an ID from a reply, a notice or the user: encoded
// as a URI component, so that no ID can reach another path. Raises the
// feed's generic failure for "", "." and "..".
QString idSegment(const QString& id);

}  // namespace moments_api
