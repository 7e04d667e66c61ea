#pragma once

#include <QPointer>

#include <qcoro/qcorotask.h>

class HomePage;
struct HomePages;

// Scanning from the home window: the window's scanner pushes the scan page
// over itself; the plus menu's entry hands what it read on.
namespace home_scan {

// An invitation opens as one; a user ID or a card's owner opens the add
// friend page for that ID.
QCoro::Task<void> scanFriend(QPointer<HomePage> page);

// Fills the scanner and the plus menu's scan entry where `pages` leaves
// them empty.
void fill(HomePages& pages);

}  // namespace home_scan
