#include "channels/channel_api.h"

#include <QRegularExpression>

namespace channel_api {

bool isChannelID(const QString& id) {
  // Anchored whole: "$" alone would also take a trailing newline.
  static const QRegularExpression pattern(QRegularExpression::anchoredPattern(QStringLiteral("ch-[0-9a-f]{12}")));
  return pattern.match(id).hasMatch();
}

}  // namespace channel_api
