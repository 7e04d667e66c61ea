#pragma once

#include <optional>
#include <variant>

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include "core/im_records.h"
#include "core/owner_scope.h"
#include "moments/moment_records.h"
#include "moments/moments_api.h"

class MomentsHub;

// Who may see a post: "public", "private", "include" or "exclude", with the
// friends and tags chosen for the last two. `tagNames` are for the
// composer's summary only and are never sent.
struct MomentAudience {
  QString visibility = QStringLiteral("public");
  QStringList users;
  QStringList tags;
  QStringList tagNames;
  bool operator==(const MomentAudience&) const = default;
};

// The composer's line for an audience: its label, then " · " and the tag
// names for a list with tags; chosen friends are never named.
QString momentAudienceSummary(const MomentAudience& audience);

// The audience being edited: switching options keeps the chosen friends
// and tags, so switching back shows them again. The tag list is the
// service's, as last loaded; its request belongs to this object.
class MomentAudienceEdit : public QObject {
  Q_OBJECT

 public:
  MomentAudienceEdit(MomentsHub& hub, const MomentAudience& start, QObject* parent = nullptr);

  const QString& visibility() const { return visibility_; }
  const QStringList& users() const { return users_; }
  const QStringList& tags() const { return tags_; }
  const QList<MomentTag>& tagList() const { return tagList_; }
  bool lists() const;

  void choose(const QString& visibility);
  void toggleTag(const QString& tagID);
  void setUsers(QStringList users);
  // Each chosen friend's title, or the ID of one no longer a friend.
  QStringList userNames() const;
  // The friend picker's title for the option shown.
  QString pickerTitle() const;

  // Loads the tags; the chosen ones that no longer exist are dropped, the
  // user's other choices kept, also when they changed while it ran. A
  // refusal keeps the list as it was.
  QCoro::Task<void> loadTags();
  // The audience, or the refusal to show when "include" names nobody.
  std::variant<MomentAudience, QString> done() const;

 signals:
  void changed();

 private:
  MomentsHub& hub_;
  QString visibility_;
  QStringList users_;
  QStringList tags_;
  QList<MomentTag> tagList_;
  OwnerScope scope_;
  MomentsApi api_;
};

// The multi-select list of friends: the picked IDs in the order picked, at
// most `limit` of them when it is above 0.
class MomentFriendPick {
 public:
  MomentFriendPick(const QStringList& picked, int limit);

  const QStringList& picked() const { return picked_; }
  bool has(const QString& userID) const { return picked_.contains(userID); }
  // False when the limit refuses the pick; nothing changes then.
  bool toggle(const QString& userID);
  // "完成", or "完成(n)" with the picked count.
  QString doneLabel() const;
  QString limitRefusal() const;

  // The friends a search shows: deleted accounts left out, then those
  // whose title or ID holds the trimmed, lower-cased query.
  static QList<Person> shown(const QList<Person>& friends, const QString& query);
  // The picked friends in the friend list's order, whatever a search
  // shows; an ID that is no friend is left out.
  QStringList answer(const QList<Person>& friends) const;

 private:
  QStringList picked_;
  int limit_;
};
