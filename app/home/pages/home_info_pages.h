#pragma once

#include <QString>

class HomePage;
class QWidget;

// The information pages of the home window, made from what the account's
// logic describes for a thread or a group member.
namespace home_info_pages {

// The page of the thread of `key`; none for a kind this window does not
// make (the announcements come with their own page).
QWidget* infoPageOf(HomePage& page, const QString& key);
// A group member's profile; `arg` names the group and the member.
QWidget* memberPageOf(HomePage& page, const QString& arg);
// A channel subscriber's profile; `arg` names the person.
QWidget* subscriberPageOf(HomePage& page, const QString& arg);

}  // namespace home_info_pages
