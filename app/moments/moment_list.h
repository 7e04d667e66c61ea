#pragma once

#include <functional>
#include <optional>

#include <QList>
#include <QObject>
#include <QString>

#include <qcoro/qcorotask.h>

#include "core/owner_scope.h"
#include "moments/moment_records.h"
#include "moments/moments_api.h"

class MomentsHub;

// The posts of one scrolling list of the feed (the friends' feed, a
// person's page): the first page and the next ones, the hub's changes, the
// feed cache shown until the service answers, and the flags the list's
// footer and empty states follow. Its requests belong to it and end when
// it goes. UI thread only.
class MomentList : public QObject {
  Q_OBJECT

 public:
  // Asks for the page after `cursor` ("" for the first one).
  using Fetch = std::function<QCoro::Task<MomentPage>(MomentsApi& api, QString cursor)>;
  using Accepts = std::function<bool(const Moment&)>;

  // The next page is asked for this close to the end of the list.
  static constexpr int kNearEnd = 600;

  // `acceptsCreated` empty takes every created post; `cachesFirstPage`
  // writes each first page to the feed cache.
  MomentList(MomentsHub& hub, Fetch fetch, Accepts acceptsCreated = {}, bool cachesFirstPage = false,
             QObject* parent = nullptr);
  ~MomentList() override;

  // Follows the hub's change stream until `stop` or the list goes.
  void start();
  void stop();

  // Loads the first page again; the posts shown stay when it fails, and
  // its message is kept for the empty state.
  QCoro::Task<void> refresh();
  // The next page, one at a time; a failure is reported by `moreFailed`.
  QCoro::Task<void> more();
  // Called with the distance still to scroll each time the list moves.
  void nearEnd(int remaining);
  // The cached posts, shown only while nothing came from the service.
  void restore(const QList<json_read::Json>& cached);
  void apply(const MomentChange& change);
  // A new cover saved from the list's header.
  void setProfile(MomentProfile profile);

  const QList<Moment>& posts() const { return posts_; }
  const QString& cursor() const { return cursor_; }
  bool loading() const { return loading_; }
  bool loadingMore() const { return loadingMore_; }
  const std::optional<QString>& error() const { return error_; }
  const std::optional<MomentProfile>& profile() const { return profile_; }

 signals:
  // Any of the posts or the flags changed.
  void changed();
  void moreFailed(const QString& message);

 private:
  QCoro::Task<void> fetch(bool more);

  MomentsHub& hub_;
  Fetch fetch_;
  Accepts accepts_;
  bool caches_;
  QList<Moment> posts_;
  QString cursor_;
  bool loading_ = true;
  bool loadingMore_ = false;
  std::optional<QString> error_;
  std::optional<MomentProfile> profile_;
  QMetaObject::Connection subscription_;
  OwnerScope scope_;
  MomentsApi api_;
};

namespace moment_list {
// `shown` followed by the posts of `page` whose IDs it does not hold yet,
// each ID at most once.
QList<Moment> appended(const QList<Moment>& shown, const QList<Moment>& page);
// `posts` with one change applied.
QList<Moment> applied(QList<Moment> posts, const MomentChange& change, const MomentList::Accepts& accepts);
}  // namespace moment_list
