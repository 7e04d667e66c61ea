#pragma once

#include <QColor>
#include <QList>
#include <QSizeF>
#include <QString>

#include <QCoro/QCoroTask>

#include "core/json_read.h"
#include "core/notifier.h"

class QPainter;

// One colour tone of the own message bubbles.
struct QvBubbleTone {
  QString id;
  QString name;  // source text, shown through L
  QColor light;
  QColor dark;
  // The light colour is so deep that own-bubble content is drawn light on it.
  bool solid = false;
};

// One built-in chat background: a diagonal gradient, mostly with dots.
struct QvWallTone {
  QString id;
  QString name;  // source text, shown through L
  QList<QColor> light;
  QList<QColor> dark;
  bool dots = true;

  const QList<QColor>& colors(bool darkMode) const { return darkMode ? dark : light; }
};

namespace chat_skin {
const QList<QvBubbleTone>& bubbleTones();
const QList<QvWallTone>& wallTones();
}  // namespace chat_skin

// The user's chat skin: own-bubble tone, background and bubble corners.
class PavlorStyle {
 public:
  QString bubble = QStringLiteral("blue");
  QString wall = QStringLiteral("sky");
  // In memory the picture's full path; stored as its file name only.
  QString photo;
  double corners = 18;

  bool operator==(const PavlorStyle& o) const {
    return bubble == o.bubble && wall == o.wall && photo == o.photo && corners == o.corners;
  }

  PavlorStyle copyWith(std::optional<QString> bubble = {}, std::optional<QString> wall = {},
                       std::optional<QString> photo = {}, std::optional<double> corners = {}) const;

  const QvBubbleTone& bubbleTone() const;
  const QvWallTone& wallTone() const;
  bool usesPhoto() const { return wall == QLatin1String("photo") && !photo.isEmpty(); }

  static PavlorStyle fromJson(const json_read::Json& value);
  json_read::Json toJson() const;
};

size_t qHash(const PavlorStyle& s, size_t seed = 0);

namespace chat_skin {

// The current chat style; readers repaint when it changes.
Notifier<PavlorStyle>& pavlorStyle();

// The wallpaper folder of this installation.
QString wallpaperFolder();

// Makes `style` current at once, then stores it; a failed write is ignored.
QCoro::Task<void> saveChatStyle(PavlorStyle style);
// Reads the stored style at start, its own picture from `wallpapers` (the
// installation's folder, another in tests); any failure leaves the
// current one.
QCoro::Task<void> loadChatStyle(QString wallpapers);
// The synchronous core of loadChatStyle, for the start order and tests.
void loadChatStyleNow(const QString& wallpapers);

// Paints a wall tone over `size`: a diagonal gradient and the dot pattern.
void paintWall(QPainter& p, QSizeF size, const QvWallTone& tone, bool dark);

// The width a backdrop picture is decoded at: the window width in logical
// pixels times the device pixel ratio, rounded, clamped to 400..2400.
int backdropDecodeWidth(double windowWidth, double devicePixelRatio);

}  // namespace chat_skin
