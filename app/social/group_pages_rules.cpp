/*
 * Holds the decisions behind the group setting views: whether a notice draft differs from the
 * stored one, how its stamp and pictures are presented, and which options the lists offer. The
 * choice functions pair a translated label with the value to save, and those values are the words
 * and numbers that the group record is read with. The functions work from their arguments alone,
 * apart from the translated texts, and setChosen is the one that changes an argument in place.
 */
#include "social/group_pages_rules.h"

#include <algorithm>
#include <array>

#include "kit/l10n.h"

using l10n::L;

namespace info_pages {

namespace {

// Past this a picture's stated size is noise from the group's document.
constexpr qint64 kSaneSide = 100000;

// A side is kept only when both are sane, since one side alone gives no shape: 800 by 0 makes both
// calls return 0.
qint64 sideOrUnknown(qint64 side, qint64 other) {
  const bool sane = side > 0 && side <= kSaneSide && other > 0 && other <= kSaneSide;
  return sane ? side : 0;
}

SettingChoice choice(const QString& label, const QString& value, const QString& keyPrefix = {}) {
  return {label, value, keyPrefix.isEmpty() ? value : keyPrefix + value};
}

}  // namespace

// A width of 312 gives (312 - 12) / 3 = 100; 400 would give about 129 and is held at 120; below 12
// the result is 0 rather than negative.
double gridSide(double width) { return std::clamp((width - 12) / 3, 0.0, 120.0); }

bool isNoticePicture(const PickedFile& file) {
  if (file.type.trimmed().startsWith(QLatin1String("image/"), Qt::CaseInsensitive)) return true;
  // The name is consulted for every type that is not an image, so "photo.PNG" with a general
  // binary type still passes.
  static constexpr std::array kEndings{".jpg", ".jpeg", ".png", ".gif", ".webp", ".heic", ".heif"};
  const QString name = file.name.trimmed();
  return std::any_of(kEndings.begin(), kEndings.end(),
                     [&name](const char* end) { return name.endsWith(QLatin1String(end), Qt::CaseInsensitive); });
}

bool noticeDirty(const NoticeDraft& draft, const GroupRoom& group) {
  if (draft.text.trimmed() != group.notification.trimmed()) return true;
  if (draft.picked > 0) return true;
  // Equal sizes are also what lets the loop below use one index for both lists.
  if (draft.kept.size() != group.noticeImages.size()) return true;
  for (qsizetype i = 0; i < draft.kept.size(); ++i) {
    // Only addresses are compared; a different stated width or height alone does not make the
    // draft dirty.
    if (draft.kept[i].url != group.noticeImages[i].url) return true;
  }
  return false;
}

QString noticeStamp(const GroupRoom& group, const QString& author, qint64 nowMs, const QTimeZone& zone) {
  if (group.notificationAt < 1) return QString();
  const QDateTime at = QDateTime::fromMSecsSinceEpoch(group.notificationAt, zone);
  // Both times are turned into dates in the same zone, so around New Year the year is shown or
  // left out by the reader's calendar.
  const QDateTime now = QDateTime::fromMSecsSinceEpoch(nowMs, zone);
  const QString when =
      l10n::qvDate(at.date(), at.date().year() != now.date().year()) + u' ' + at.time().toString(QStringLiteral("HH:mm"));
  const QString name = author.trimmed();
  if (name.isEmpty()) return L(QStringLiteral("更新于 %s"), when);
  return L(QStringLiteral("%s 更新于 %s"), name, when);
}

QList<TextMessage> noticeItems(const GroupRoom& group) {
  QList<TextMessage> out;
  for (qsizetype k = 0; k < group.noticeImages.size(); ++k) {
    const NoticeImage& picture = group.noticeImages[k];
    TextMessage m;
    // The position is part of the ID, so the same picture used twice in a notice still gives two
    // distinct messages.
    m.id = QStringLiteral("notice-%1-%2").arg(group.groupID).arg(k);
    m.sendID = group.notificationBy;
    m.sendTime = group.notificationAt;
    m.groupID = group.groupID;
    m.mediaKind = QStringLiteral("image");
    m.mediaURL = picture.url;
    m.mediaWidth = sideOrUnknown(picture.w, picture.h);
    // The arguments are swapped against the line above: the first is the side returned, the second
    // only has to be sane as well.
    m.mediaHeight = sideOrUnknown(picture.h, picture.w);
    m.mediaName = QStringLiteral("notice-%1.jpg").arg(k + 1);
    out << m;
  }
  return out;
}

QList<SettingChoice> inviteChoices() {
  return {choice(L(QStringLiteral("只能群主邀请")), QStringLiteral("owner")),
          choice(L(QStringLiteral("只能群主和管理员邀请")), QStringLiteral("admin")),
          choice(L(QStringLiteral("群主、管理员和成员都可以邀请")), QStringLiteral("all"))};
}

QList<SettingChoice> staffChoices() {
  return {choice(L(QStringLiteral("只有群主")), QStringLiteral("owner")),
          choice(L(QStringLiteral("群主和管理员")), QStringLiteral("admin"))};
}

QList<SettingChoice> privacyChoices() {
  // These six values are the modes privacyMode produces and encodeGroupExtra splits again; a new
  // one needs a branch in both.
  return {choice(L(QStringLiteral("能看到群成员和 ID，并能直接加好友")), QStringLiteral("open")),
          choice(L(QStringLiteral("能看到群成员，但看不到 ID")), QStringLiteral("hideId")),
          choice(L(QStringLiteral("能看到群成员，但只能看到群主和管理员的 ID")), QStringLiteral("hideIdStaff")),
          choice(L(QStringLiteral("看不到其他群成员，只能看到群主、管理员和他们的 ID")), QStringLiteral("staffId")),
          choice(L(QStringLiteral("看不到其他群成员，只能看到群主和管理员，看不到 ID")), QStringLiteral("staff")),
          choice(L(QStringLiteral("看不到其他群成员")), QStringLiteral("hidden"))};
}

QList<SettingChoice> seenTopChoices() {
  const QString key = QStringLiteral("seen-top-");
  QList<SettingChoice> out{choice(L(QStringLiteral("全部")), QStringLiteral("0"), key)};
  for (int n : {10, 30, 50}) out << choice(L(QStringLiteral("最先看的 %s 人"), n), QString::number(n), key);
  return out;
}

QList<SettingChoice> seenCapChoices() {
  const QString key = QStringLiteral("seen-cap-");
  QList<SettingChoice> out{choice(L(QStringLiteral("不限")), QStringLiteral("0"), key)};
  for (int n : {10, 50, 100}) out << choice(L(QStringLiteral("超过 %s 人"), n), QString::number(n), key);
  // GroupRoom::showsReaders answers no for a negative cap and yes for 0, which is why "not shown"
  // and "no limit" need separate values.
  out << choice(L(QStringLiteral("不显示")), QStringLiteral("-1"), key);
  return out;
}

QList<DayChoice> autoDeleteChoices(int shownDays) {
  QList<DayChoice> out{{L(QStringLiteral("关闭")), 0}, {L(QStringLiteral("1 天")), 1}};
  // A group already set to 7 days keeps a row that matches its setting; once another period is
  // shown, the week is no longer offered.
  if (shownDays == 7) out << DayChoice{L(QStringLiteral("1 周")), 7};
  out << DayChoice{L(QStringLiteral("15 天")), 15} << DayChoice{L(QStringLiteral("30 天")), 30};
  return out;
}

bool inviteMatches(const Person& person, const QString& query) {
  const QString q = query.trimmed().toLower();
  if (q.isEmpty()) return true;
  return person.title().toLower().contains(q) || person.userID.toLower().contains(q);
}

void setChosen(QStringList& chosen, const QString& userID, bool on) {
  // Removing first keeps the list free of duplicates; choosing someone who is already in it moves
  // them to the end.
  chosen.removeAll(userID);
  if (on) chosen << userID;
}

GroupProfile profileAnswer(const QString& name, const QString& intro) { return {name.trimmed(), intro}; }

}  // namespace info_pages
