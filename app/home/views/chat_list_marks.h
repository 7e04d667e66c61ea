#pragma once

class QColor;
class QPainter;
class QRectF;
class QString;
class QWidget;

// The artwork of the chat rows and their actions; ours.
namespace chat_list {

// The marks of the rows' actions, by name: "delete", "notifications",
// "notificationsOff", "visibilityOff", "pin", "logout".
void paintActionIcon(QPainter& p, const QString& icon, const QRectF& box, const QColor& color);
// A chat's avatar as the rows paint it: the face picture once loaded, else
// the initial on the colour of `colorIndex` (0 to 6) or of the name.
void paintAvatar(QPainter& p, const QRectF& circle, const QString& name, const QString& face, int colorIndex,
                 QWidget* owner);

// The small marks of a row: pinned, a folder, a starred chat, no link, the
// plus of the header, and the typing ring at `phase`.
void paintStar(QPainter& p, const QRectF& r, const QColor& c);
void paintPin(QPainter& p, const QRectF& r, const QColor& c);
void paintFolder(QPainter& p, const QRectF& r, const QColor& c);
void paintWifiOff(QPainter& p, const QRectF& r, const QColor& c);
void paintPlus(QPainter& p, const QRectF& r, const QColor& c);
void paintRing(QPainter& p, const QRectF& r, const QColor& c, int phase);

}  // namespace chat_list
