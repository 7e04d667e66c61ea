/*
 * Picks the line that stands for a thread in the chat list and turns timestamps into short local
 * texts. rowPreview goes back from the end of the messages to the first one worth showing, then
 * tries the message kinds in a fixed order and ends with the plain text. What it needs to know of
 * names, channels or stickers it asks through the callbacks in Context, each of which may be
 * unset. The time helpers go through toMs, so they take seconds and milliseconds alike.
 */
#include "home/views/row_preview.h"

#include <QDateTime>

#include "core/call_signal.h"
#include "core/group_notice.h"
#include "kit/alert_line.h"
#include "kit/auto_delete_wording.h"
#include "kit/l10n.h"
#include "kit/zk_style.h"
#include "social/group_card.h"
#include "core/text_message.h"
#include "threads/thread.h"

using l10n::L;

namespace row_preview {

namespace {

// Service messages of these kinds are passed over, so a reaction or an edit does not push the last
// readable message out of the row.
bool quietCarrier(const QString& kind) {
  return kind == u"react" || kind == u"typing" || kind == u"edit" || kind == u"pin" || kind == u"wipe" ||
         kind == u"group_join";
}

// Of the call signals only these can become the preview; skipped() passes over the others.
bool closingAction(const QString& action) {
  return action == u"reject" || action == u"cancel" || action == u"hangup" || action == u"busy" ||
         action == u"timeout" || action == u"drop";
}

bool skipped(const TextMessage& m, const QList<TextMessage>& all) {
  if (quietCarrier(m.serviceKind)) return true;
  if (home_page::isHideNote(m)) return true;
  if (const auto call = CallSignal::tryParse(m); call && !closingAction(call->action)) return true;
  return call_signal::isRedundantCall(m, all);
}

QString oneLine(QString text) {
  text.replace(QLatin1Char('\n'), QLatin1Char(' '));
  return text;
}

QString mentionView(const TextMessage& m) {
  QList<QPair<QString, QString>> entries;
  for (const auto& [id, name] : m.mentions) entries.append({id, name});
  // Lookup off: the names as written.
  return zk_style::mentionDisplay(m.text, entries, [](const QString&) { return QString(); }).text;
}

}  // namespace

QString rowPreview(const Thread& thread, const Context& cx) {
  const TextMessage* picked = nullptr;
  for (auto it = thread.messages.crbegin(); it != thread.messages.crend(); ++it) {
    if (skipped(*it, thread.messages)) continue;
    picked = &*it;
    break;
  }
  // Reached by an empty thread and by one whose messages are all skipped.
  if (!picked) {
    if (cx.isChannelThread && cx.isChannelThread(thread.id)) {
      const std::optional<QString> role = cx.channelRole ? cx.channelRole(thread.id) : std::nullopt;
      if (!role) return L(QStringLiteral("频道"));
      return *role == u"owner" ? L(QStringLiteral("频道已创建")) : L(QStringLiteral("已加入频道"));
    }
    return thread.isGroup ? L(QStringLiteral("群聊")) : L(QStringLiteral("开始聊天"));
  }
  const TextMessage& m = *picked;
  const bool mine = m.sendID == cx.me;
  // In a group the line starts with a name, tried in this order: "我" for my own message, nameOf,
  // the message's senderName, the bare sender ID. Outside groups the text stays as it is.
  auto prefixed = [&](const QString& text) {
    if (!thread.isGroup) return text;
    QString name = mine ? L(QStringLiteral("我")) : (cx.nameOf ? cx.nameOf(m.sendID) : QString());
    if (name.isEmpty()) name = m.senderName.isEmpty() ? m.sendID : m.senderName;
    return name + QChar(0xFF1A) + text;
  };

  // The first match wins from here on, so special kinds must stay ahead of general ones: ttl
  // before the catch-all for service kinds, media before plain text.
  if (call_signal::isCallSignal(m)) return call_signal::callPreview(m, cx.me);
  if (const auto channel = alert_line::channelCardOf(m.card)) {
    return prefixed(channel->second ? L(QStringLiteral("[公开频道] %s"), channel->first)
                                    : L(QStringLiteral("[私有频道邀请] %s"), channel->first));
  }
  if (social_api::isGroupInvite(m)) return social_api::groupInvitePreview(m, mine);
  if (cx.stickerLabel) {
    if (const auto label = cx.stickerLabel(m)) return prefixed(*label);
  }
  if (cx.momentShareLine) {
    if (const auto line = cx.momentShareLine(m)) return prefixed(*line);
  }
  if (m.serviceKind == u"ttl") return zk_style::ttlLine(m.text);
  if (!m.serviceKind.isEmpty()) return oneLine(cx.serviceNotice ? cx.serviceNotice(m) : m.text);
  if (m.isMedia()) return prefixed(m.mediaLabel());
  if (thread.isGroup) {
    if (const auto body = group_notice::groupNoticeBody(m))
      return prefixed(L(QStringLiteral("[群公告] %s"), oneLine(*body)));
  }
  return prefixed(oneLine(cx.mentionText ? cx.mentionText(thread, m) : mentionView(m)));
}

qint64 toMs(qint64 t) {
  if (t < 1) return 0;
  // 1700000000 counts as seconds and becomes 1700000000000, which itself would pass unchanged.
  return t < 1000000000000LL ? t * 1000 : t;
}

QString clock(qint64 t) {
  const qint64 ms = toMs(t);
  if (ms < 1) return {};
  return QDateTime::fromMSecsSinceEpoch(ms).toLocalTime().toString(QStringLiteral("HH:mm"));
}

QString dayLabel(qint64 t, const QDate& today) {
  const qint64 ms = toMs(t);
  if (ms < 1) return {};
  // The day is taken in local time, so "昨天" begins at the user's midnight and not 24 hours after
  // the message.
  const QDate day = QDateTime::fromMSecsSinceEpoch(ms).toLocalTime().date();
  if (day == today) return L(QStringLiteral("今天"));
  if (day == today.addDays(-1)) return L(QStringLiteral("昨天"));
  return l10n::qvDate(day, day.year() != today.year());
}

QString when(qint64 t, const QDate& today) {
  if (t < 1) return {};
  const QString day = dayLabel(t, today);
  return day.isEmpty() ? clock(t) : day + QLatin1Char(' ') + clock(t);
}

}  // namespace row_preview
