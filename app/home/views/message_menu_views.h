#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QWidget>

#include "core/read_times.h"
#include "home/session/home_page_state.h"
#include "home/session/home_window.h"

// The message menu's pieces as the window shows them: the rows of its
// entries with the readers block among them, and the reaction row above.
// Each closes the menu with its word ("react:" and the emoji for a
// reaction, "readers" for the readers row).
namespace message_menu_views {

QList<QWidget*> menuItems(const MessageMenuContent& content);
// None without reactions.
QWidget* reactionRow(const QStringList& reactions);

}  // namespace message_menu_views
