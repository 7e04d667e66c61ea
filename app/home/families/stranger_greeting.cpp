#include "home/families/stranger_greeting.h"

#include <optional>

#include <QStringList>

#include "kit/l10n.h"
#include "stickers/sticker_api.h"
#include "core/text_message.h"

namespace stranger {

namespace {

constexpr qsizetype kGreetingPoints = 100;

QString labelOf(const TextMessage& message) {
  const QString kind = message.mediaKind;
  if (kind == u"image") {
    return message.mediaName.toLower().endsWith(u".gif") ? l10n::storeL(QStringLiteral("[GIF动图]"))
                                                         : l10n::storeL(QStringLiteral("[图片]"));
  }
  if (kind == u"video") return l10n::storeL(QStringLiteral("[视频]"));
  if (kind == u"voice") return l10n::storeL(QStringLiteral("[语音]"));
  if (kind == u"file") {
    const QString name = message.mediaName.trimmed();
    return name.isEmpty() ? l10n::storeL(QStringLiteral("[文件]")) : l10n::storeL(QStringLiteral("[文件] %s"), name);
  }
  return QString();
}

// Cut by code points: a surrogate pair is one emoji, never split.
QString cutPoints(const QString& line) {
  const QList<uint> points = line.toUcs4();
  if (points.size() <= kGreetingPoints) return line;
  return QString::fromUcs4(reinterpret_cast<const char32_t*>(points.constData()), kGreetingPoints) +
         QStringLiteral("…");
}

}  // namespace

QString greetingLine(const TextMessage& message) {
  QString line;
  if (const std::optional<Sticker> sticker = Sticker::fromCard(message.card)) {
    line = sticker->fallback();
  } else if (!message.mediaKind.isEmpty()) {
    QString caption = message.text;
    caption.replace(QLatin1Char('\n'), QLatin1Char(' '));
    caption = caption.trimmed();
    QStringList parts;
    if (const QString label = labelOf(message); !label.isEmpty()) parts << label;
    if (!caption.isEmpty()) parts << caption;
    line = parts.join(QLatin1Char(' '));
  } else {
    line = message.text.trimmed();
  }
  if (line.isEmpty()) line = l10n::storeL(QStringLiteral("申请添加您为好友"));
  return cutPoints(line);
}

}  // namespace stranger
