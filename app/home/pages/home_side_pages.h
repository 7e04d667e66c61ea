#pragma once

#include <QString>

class HomePage;
class QWidget;
struct HomePages;

// The friends tab and the pages of the side-page kinds as the home window
// makes them.
namespace home_side_pages {

// Add friend, create group and the friend requests are made here; the
// other kinds come from the factory's `neighbourPage`. None when nothing makes the kind.
QWidget* pageOf(HomePage& page, const QString& kind, const QString& arg);
// Fills what `pages` leaves empty: the friends tab, the side pages and the
// plus menu's scan, add-friend and create-group entries, and the scanner.
void fill(HomePages& pages);

}  // namespace home_side_pages
