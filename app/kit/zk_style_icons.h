#pragma once

#include <QColor>
#include <QIcon>
#include <QRectF>

class QPainter;

// The kit's few line icons, drawn as vectors so they stay sharp at every
// interface scale. Each fills the square `box`.
namespace zk_icons {

enum class Icon {
  eye, check, doubleCheck, error, megaphone, reply, noEntry, speakerOff, chevronRight, copy, qr, spinner,
  // Leading marks of text fields.
  mail, lock, person, key,
  // The app bar's back arrow.
  back,
  // Chat skin settings: the wallpaper and picture-library rows, the marks
  // at the two ends of the corner slider.
  wallpaper, photoLibrary, roundedSquare, circle,
  // Settings rows and their notices.
  bell, bellOff, shield, devices, block, palette, smiley, translate, download, info, pencil, plus, close,
  // Files and the downloads list.
  file, refresh, trash, sweep,
  // Profile pages: the action buttons, the auto-delete row, the saved
  // messages' badge and star, a picture that could not be loaded.
  chat, personAdd, phone, videoCam, search, timer, folder, star, brokenImage,
  // The devices signed in to the account, and the avatar's upload badge.
  iphone, androidPhone, computer, camera,
  // The feed's cards and menus: liked and not, a report, an audience of
  // several, the three-dot chip, forwarding.
  heart, heartOutline, flag, people, moreHoriz, forward
};

void paint(QPainter& p, Icon icon, const QRectF& box, const QColor& color);

// The glyph as a button's icon: 28 px inside a 32 px square.
QIcon asIcon(Icon icon, const QColor& color);

// A round choice mark: a ring, covered by a filled disc with a white check
// as `level` goes from 0 to 1 (chosen). Pen widths follow `scale`.
void paintChoiceMark(QPainter& p, const QRectF& box, double level, const QColor& ring, const QColor& fill,
                     double scale);

}  // namespace zk_icons
