/*
 * Sorts a chat's messages onto shelves and prepares the rows to show there. newest filters and
 * reverses the list, itemsOf keeps what belongs to one shelf, and byMonth puts month headings
 * between indices into those items, so its entries fit only the list they were made from.
 * linkRowOf both decides whether a message belongs under links and builds its row.
 */
#include "media/shared_media.h"

#include <QDateTime>
#include <QTextBoundaryFinder>
#include <QUrl>

#include "kit/l10n.h"
#include "kit/zk_style.h"

using l10n::L;

namespace shared_media {

QList<QPair<Shelf, QString>> shelves(bool withGroups) {
  QList<QPair<Shelf, QString>> out{{Shelf::media, L(QStringLiteral("媒体"))},
                                   {Shelf::files, L(QStringLiteral("文件"))},
                                   {Shelf::voice, L(QStringLiteral("语音"))},
                                   {Shelf::links, L(QStringLiteral("链接"))}};
  if (withGroups) out.append({Shelf::groups, L(QStringLiteral("群组"))});
  return out;
}

QList<TextMessage> newest(const QList<TextMessage>& messages, const QString& senderID) {
  QList<TextMessage> out;
  // Walking backwards gives newest first only if the messages come in oldest first.
  for (auto it = messages.crbegin(); it != messages.crend(); ++it) {
    if (!it->serviceKind.isEmpty() || it->localStatus == u"failed") continue;
    if (!senderID.isEmpty() && it->sendID != senderID) continue;
    out.append(*it);
  }
  return out;
}

QList<TextMessage> itemsOf(Shelf shelf, const QList<TextMessage>& newest) {
  QList<TextMessage> out;
  for (const TextMessage& m : newest) {
    bool keep = false;
    switch (shelf) {
      case Shelf::media:
        keep = m.mediaKind == u"image" || m.mediaKind == u"video";
        break;
      case Shelf::files:
        keep = m.mediaKind == u"file";
        break;
      case Shelf::voice:
        // A voice message without a URL is left out, while pictures, videos and files stay without
        // one.
        keep = m.mediaKind == u"voice" && !m.mediaURL.isEmpty();
        break;
      case Shelf::links:
        keep = linkRowOf(m).has_value();
        break;
      case Shelf::groups:
        // No message belongs to this shelf, so the result is empty.
        break;
    }
    if (keep) out.append(m);
  }
  return out;
}

QList<Entry> byMonth(const QList<TextMessage>& items) {
  QList<Entry> out;
  QString last;
  for (int i = 0; i < items.size(); ++i) {
    const QString month = l10n::qvMonth(QDateTime::fromMSecsSinceEpoch(items[i].sendTime));
    // A heading carries the index -1. Items from March, March and February give March, 0, 1,
    // February, 2, provided that items of one month stand together.
    if (i == 0 || month != last) out.append({month, -1});
    last = month;
    out.append({QString(), i});
  }
  return out;
}

QString day(qint64 sendTime, qint64 nowMs) {
  const QDateTime at = QDateTime::fromMSecsSinceEpoch(sendTime);
  const int thisYear = QDateTime::fromMSecsSinceEpoch(nowMs).date().year();
  return l10n::qvDate(at, at.date().year() != thisYear);
}

QString duration(qint64 seconds) {
  const qint64 s = std::max<qint64>(seconds, 0);
  // 125 seconds give 2:05 and 3725 give 62:05, as hours are not split off; negative input gives
  // 0:00.
  return QStringLiteral("%1:%2").arg(s / 60).arg(s % 60, 2, 10, QLatin1Char('0'));
}

namespace {

QString firstGrapheme(const QString& text) {
  if (text.isEmpty()) return {};
  QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
  const qsizetype end = finder.toNextBoundary();
  return text.left(end > 0 ? end : 1);
}

}  // namespace

std::optional<LinkRow> linkRowOf(const TextMessage& message) {
  const QString text = message.text.trimmed();
  if (text.isEmpty()) return std::nullopt;
  const QList<zk_style::FoundLink> found = zk_style::findLinks(text);
  if (found.isEmpty()) return std::nullopt;
  LinkRow row;
  row.first = found.first().text;
  const QUrl url(zk_style::linkTarget(row.first), QUrl::StrictMode);
  // A valid URL can still have no host; the initial then falls back to a question mark.
  row.host = url.isValid() ? url.host() : row.first;
  const QString initial = firstGrapheme(row.host);
  row.initial = initial.isEmpty() ? QStringLiteral("?") : initial.toUpper();
  if (text != row.first) {
    row.body = text;
    // Replaced before the single characters, so a CRLF pair becomes one space, not two.
    row.body.replace(QLatin1String("\r\n"), QLatin1String(" "));
    row.body.replace(QLatin1Char('\n'), QLatin1Char(' '));
    row.body.replace(QLatin1Char('\r'), QLatin1Char(' '));
  }
  for (int i = 0; i < found.size() && i < 3; ++i) row.links.append(found[i].text);
  return row;
}

}  // namespace shared_media
