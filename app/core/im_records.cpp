#include "core/im_records.h"

QString Person::title() const {
  const QString name = nickname.trimmed();
  const QString mark = remark.trimmed();
  if (!mark.isEmpty() && !name.isEmpty() && mark != name) return mark + QStringLiteral("(") + name + QStringLiteral(")");
  if (!mark.isEmpty()) return mark;
  if (!name.isEmpty()) return name;
  return customID.isEmpty() ? userID : customID;
}

QString FriendRequest::title() const {
  const QString name = fromNickname.trimmed();
  if (!name.isEmpty()) return name;
  return fromCustomID.isEmpty() ? fromUserID : fromCustomID;
}
