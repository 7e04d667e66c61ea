#pragma once

#include <optional>

#include <QList>
#include <QObject>
#include <QString>

#include <qcoro/qcorotask.h>

#include "core/owner_scope.h"
#include "moments/moment_records.h"
#include "moments/moments_api.h"

class MomentsHub;

// The notices of the moments inbox, page by page. The first page of unread
// notices clears the badge's count at once and tells the service; next
// pages mark nothing. Its requests belong to it and end when it goes; the
// telling of the service is the hub's. UI thread only.
class MomentInbox : public QObject {
  Q_OBJECT

 public:
  static constexpr int kNearEnd = 400;

  explicit MomentInbox(MomentsHub& hub, QObject* parent = nullptr);

  // The first page, or with `more` the next one when there is one and none
  // is loading.
  QCoro::Task<void> load(bool more = false);
  // Called with the distance still to scroll each time the list moves.
  void nearEnd(int remaining);

  const QList<MomentNotice>& items() const { return items_; }
  const QString& cursor() const { return cursor_; }
  bool loading() const { return loading_; }
  bool loadingMore() const { return loadingMore_; }
  const std::optional<QString>& error() const { return error_; }

 signals:
  void changed();

 private:
  MomentsHub& hub_;
  QList<MomentNotice> items_;
  QString cursor_;
  bool loading_ = true;
  bool loadingMore_ = false;
  std::optional<QString> error_;
  OwnerScope scope_;
  MomentsApi api_;
};

namespace moment_inbox {
// The middle line of a notice's row: the heart alone for a like, else a
// text of at most three lines.
struct What {
  bool heart = false;
  QString text;
  bool operator==(const What&) const = default;
};
What what(const MomentNotice& notice);

// What the row's right column shows.
enum class Side { gone, thumb, text };
// A thumb that is not a web address is not fetched: the post's text shows.
Side side(const MomentNotice& notice);
}  // namespace moment_inbox
