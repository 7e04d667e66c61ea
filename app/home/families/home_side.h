#pragma once

#include <any>

#include <QRect>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include "home/session/home_page_state.h"

// The pages the friends tab, the header and the info buttons open: in the
// two-pane layout in the detail pane beside the list, in one pane pushed
// over the window or, for the group and channel lists, as a layer over the
// friends tab; and what each page's result does when it closes.
class HomeSide : public HomeFamily {
 public:
  explicit HomeSide(HomePageState& hub) : hub_(hub) {}

  static void plug(HomePageState& hub);

  void addFriend(const QString& initialID);
  void createGroup();
  void openApplies();
  void openGroups();
  void openChannels();
  void openDownloads();
  void openInfo(const QString& key);
  // Closes the side page; `result` is what its page closed with.
  void closeSide(const std::any& result);
  void pickGroupInLayer(const GroupRoom& room);
  // Reloads, pulls the new group's history and opens it.
  void finishCreated(const GroupRoom& group, const QStringList& memberNames);
  // A chat with someone who may not be a friend, over the home page.
  void openStranger(const QString& userID, const QString& face, const QString& title);
  // The direct chat with a friend, made when missing.
  void openFriend(const Person& person);
  QCoro::Task<void> friendMenu(Person person, QRect global);

 private:
  // One pane: pushes the page and acts on its result as the side page would.
  QCoro::Task<void> push(QString page, QString arg);
  void afterResult(const QString& page, const std::any& result);
  void openGroup(const GroupRoom& room);
  void reload();
  QString directThread(const QString& userID, const QString& title, const QString& face);
  HomePageState& hub_;
};
