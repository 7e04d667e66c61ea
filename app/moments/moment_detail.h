#pragma once

#include <optional>

#include <QObject>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include "core/owner_scope.h"
#include "moments/moment_records.h"
#include "moments/moments_api.h"

class MomentsHub;

// One post on its own page: shown at once when the opener had it, loaded
// again from the service, and kept to its latest state through the hub's
// changes, its deletion included. Its requests belong to it and end when
// it goes. UI thread only.
class MomentDetail : public QObject {
  Q_OBJECT

 public:
  MomentDetail(MomentsHub& hub, QString postID, std::optional<Moment> initial, QObject* parent = nullptr);

  // Follows the hub's changes, then loads the post.
  QCoro::Task<void> start();
  QCoro::Task<void> load();
  // Posts `text` trimmed as a comment on the post shown; a blank text does
  // nothing. A refusal is reported by `failed`.
  QCoro::Task<void> comment(QString text);

  const QString& postID() const { return postID_; }
  const std::optional<Moment>& post() const { return post_; }
  const std::optional<QString>& error() const { return error_; }

 signals:
  void changed();
  void failed(const QString& message);

 private:
  void apply(const MomentChange& change);

  MomentsHub& hub_;
  QString postID_;
  std::optional<Moment> post_;
  std::optional<QString> error_;
  OwnerScope scope_;
  MomentsApi api_;
};

namespace moment_detail {
// The values of the post's menu in their order: "forward", "copy" for a
// text that is not blank, "report" for others' posts, "delete" for one's
// own.
QStringList menuEntries(const Moment& post);
}  // namespace moment_detail
