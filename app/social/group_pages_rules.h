#pragma once

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>
#include <QTimeZone>

#include "core/im_records.h"
#include "core/picked_file.h"
#include "core/text_message.h"
#include "social/group_room.h"

// The rules behind a group's notice, permission, auto-delete, profile and
// invite views, kept apart from their widgets.
namespace info_pages {

inline constexpr int kNoticeTextMax = 1000;

// The side of a square picture cell for the width the grid may take: three
// to a row with two gaps of 6, never above 120.
double gridSide(double width);

// Whether a picked file may go into a notice: an image type, or a picture's
// name when the type says nothing.
bool isNoticePicture(const PickedFile& file);

// What the editor holds against the stored notice.
struct NoticeDraft {
  QString text;
  QList<NoticeImage> kept;
  int picked = 0;
};
// Whether publishing the draft would change the stored notice; the order of
// the kept pictures counts, so a replaced picture at the same count does.
bool noticeDirty(const NoticeDraft& draft, const GroupRoom& group);

// Who last updated the notice and when, in `zone`'s local time: "" without
// a time; the year only when it is not the year of `nowMs`. `author` is
// the author's display name ("" when unknown).
QString noticeStamp(const GroupRoom& group, const QString& author, qint64 nowMs,
                    const QTimeZone& zone = QTimeZone::systemTimeZone());

// The notice's pictures as image messages, for the picture viewer.
QList<TextMessage> noticeItems(const GroupRoom& group);

// One row of a choice list: what it shows, what it saves, and a name the
// row carries for the keyboard's place and for tests.
struct SettingChoice {
  QString label;
  QString value;
  QString key;
};
QList<SettingChoice> inviteChoices();
// "只有群主" / "群主和管理员": who may remove, mute or clear.
QList<SettingChoice> staffChoices();
QList<SettingChoice> privacyChoices();
QList<SettingChoice> seenTopChoices();
QList<SettingChoice> seenCapChoices();

// The auto-delete periods offered while `shownDays` is selected: one week
// only while it is the one shown.
struct DayChoice {
  QString label;
  int days = 0;
};
QList<DayChoice> autoDeleteChoices(int shownDays);

// Whether `person` is listed for the search text: every one for an empty
// query, else by title or user ID, ignoring case.
bool inviteMatches(const Person& person, const QString& query);
// `chosen` with `userID` added at its end or taken out; the order of the
// others stays.
void setChosen(QStringList& chosen, const QString& userID, bool on);

// The answer of the group profile dialog: the name trimmed, the
// introduction as typed.
struct GroupProfile {
  QString name;
  QString intro;
  bool operator==(const GroupProfile&) const = default;
};
GroupProfile profileAnswer(const QString& name, const QString& intro);

}  // namespace info_pages
