#pragma once

#include <optional>

#include <QList>
#include <QString>
#include <QStringList>

#include "core/text_message.h"

// Group texts made on this client: the notice lines of the server's
// group-created, invited and entered notifications, and the group
// announcement card a message carries. Lines are filled in the source
// language (`storeL`) so every reader can re-localise them later.
namespace group_notice {

// Notification content types turned into notice lines.
inline constexpr qint64 kGroupCreated = 1501;
inline constexpr qint64 kMembersInvited = 1509;
inline constexpr qint64 kMemberEntered = 1510;

struct Picture {
  qint64 height = 0;
  QString url;
  qint64 width = 0;
  bool operator==(const Picture&) const = default;
};

// The notice line of a 1501, 1509 or 1510 notification payload, or none.
std::optional<QString> groupNoticeText(qint64 contentType, const QString& payload);
// The text of a group-created line, with the member line when there are
// members beyond the creator.
QString groupCreatedLine(const QString& creator, const QString& groupName, const QStringList& memberNames);
// The group name quoted in a notice text (群组「name」), or none.
std::optional<QString> groupNameHint(const QString& text);

// The JSON text of a group-notice card.
QString groupNoticeCard(const QString& hint, const QList<Picture>& images);
// The message text without the card's hint line.
QString groupNoticeShownText(const TextMessage& message);
// The card's pictures with a web address.
QList<Picture> groupNoticePictures(const TextMessage& message);
// The announcement body for previews; none when the message carries no
// group-notice card.
std::optional<QString> groupNoticeBody(const TextMessage& message);

}  // namespace group_notice
