#pragma once

#include <chrono>
#include <utility>

#include <QList>
#include <QMap>
#include <QString>

#include <qcoro/qcorotask.h>

#include "channels/channel_records.h"
#include "core/chat_api.h"
#include "core/owner_scope.h"

// A post to send: the local echo's client ID, then the media fields, which
// only a post of another kind than "text" carries.
struct ChannelPostDraft {
  QString channelID;
  QString cid;
  QString kind = QStringLiteral("text");
  QString text;
  QString url;
  QString name;
  qint64 size = 0;
  qint64 seconds = 0;
  qint64 width = 0;
  qint64 height = 0;
  QString albumID;
  qint64 albumIndex = 0;
  qint64 albumCount = 0;
};

// The client of the channel service for one account: one JSON POST to
// "/channel/" + the operation's name per call, through the extension API.
// It keeps only the account and the scope its requests belong to, never
// retries, and fails as the service call does (ChatApiException with a
// text to show, ScopeCancelled once the scope's owner went).
class ChannelApi {
 public:
  using Json = json_read::Json;

  ChannelApi(NetLine line, Session session, ScopeToken scope = {});
  virtual ~ChannelApi() = default;
  ChannelApi(const ChannelApi&) = delete;
  ChannelApi& operator=(const ChannelApi&) = delete;

  const NetLine& line() const { return line_; }

  static constexpr std::chrono::seconds kTimeout{20};
  static constexpr int kPageSize = 50;

  // The last applied version of each channel whose version is known.
  QCoro::Task<ChannelSync> sync(QMap<QString, qint64> vers);
  QCoro::Task<ChannelPage> posts(QString channelID, qint64 before = 0);
  QCoro::Task<ChannelPage> around(QString channelID, qint64 seq);
  QCoro::Task<ChannelInfo> info(QString channelID = QString(), QString invite = QString());
  QCoro::Task<ChannelPost> post(ChannelPostDraft draft);
  QCoro::Task<ChannelPost> edit(QString channelID, qint64 seq, QString text);
  // "delete": the seqs the service deleted.
  QCoro::Task<QList<qint64>> deletePosts(QString channelID, QList<qint64> seqs);
  // Seq 0 takes the pin away.
  QCoro::Task<ChannelInfo> pin(QString channelID, qint64 seq);
  QCoro::Task<ChannelPost> react(QString channelID, qint64 seq, QString emoji);
  // Reports `seen` as shown and answers the counts of `seqs` by seq.
  QCoro::Task<QMap<qint64, qint64>> views(QString channelID, QList<qint64> seen = {}, QList<qint64> seqs = {});
  QCoro::Task<void> read(QString channelID, qint64 seq);
  QCoro::Task<ChannelInfo> join(QString channelID);
  QCoro::Task<void> leave(QString channelID);
  // The owner deletes the channel.
  QCoro::Task<void> dismiss(QString channelID);
  QCoro::Task<void> mute(QString channelID, bool muted);
  QCoro::Task<void> report(QString channelID, qint64 seq, QString reason);
  QCoro::Task<ChannelInfo> create(QString name, QString about, bool isPublic);
  // `fields` as the page changes them; "channelID" is added.
  QCoro::Task<ChannelInfo> update(QString channelID, Json fields);
  QCoro::Task<ChannelInfo> resetInvite(QString channelID);
  struct People {
    QList<ChannelSubscriber> people;
    qint64 total = 0;
  };
  QCoro::Task<People> subscribers(QString channelID, qint64 page);
  // Pages of the page size, as the subscribers come: a full page means
  // there may be more.
  QCoro::Task<QList<ChannelSubscriber>> removed(QString channelID, qint64 page = 1);
  QCoro::Task<void> remove(QString channelID, QString userID);
  QCoro::Task<void> letBack(QString channelID, QString userID);

 protected:
  // The one door to the service; tests hold or answer calls here.
  virtual QCoro::Task<Json> call(QString op, Json body);

 private:
  QCoro::Task<ChannelInfo> infoReply(QString op, Json body);
  QCoro::Task<ChannelPost> postReply(QString op, Json body);
  QCoro::Task<ChannelPage> pageReply(QString op, Json body);
  QCoro::Task<void> noReply(QString op, Json body);

  NetLine line_;
  Session session_;
  ScopeToken scope_;
};

namespace channel_client {

// The "views" object: keys that are no decimal integers are skipped.
QMap<qint64, qint64> viewsOf(const json_read::Json& data);
// The "seqs" list by the integer rule; none when it is no list.
QList<qint64> seqsOf(const json_read::Json& data);

}  // namespace channel_client
