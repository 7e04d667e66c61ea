#pragma once

#include <QString>
#include <QStringList>

// The rules of the small chat views, apart from their painting.
namespace chat_bits {

// The typers a line names: the first 3 entries, trimmed; blanks are
// dropped after the cut, so later entries never stand in for them.
QStringList typingShown(const QStringList& names);
// The names one after the other with "和" between each two.
QString typingJoined(const QStringList& shown);
// "正在输入" followed by `dots` full stops (1 to 3).
QString typingTail(int dots);
// The next step of the dots: 1 → 2 → 3 → 1.
int nextDots(int dots);
// Laid-out names wider than the room by more than half a pixel fade out.
bool typingFades(double namesWidth, double room);

// The badge of a jump button; empty means none.
QString badgeText(int count);

// The pin meter's segments and the lit one.
int meterSegments(int count);
int meterLit(int count, int index);

// How many notice pictures show, and the count on the veil of the last
// one (0: no veil).
struct ThumbsPlan {
  int shown = 0;
  int more = 0;
};
ThumbsPlan thumbsPlan(int pictures);

// The name whose initial a banner's avatar shows.
QString bannerFaceName(const QString& title, const QString& faceName);

}  // namespace chat_bits
