#pragma once

#include <any>

#include <QRect>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

struct GroupRoom;
struct Person;

// The pages the friends tab, the header and the info buttons open beside
// the list (two panes) or over the window (one pane), and what each page's
// result does when it closes.
class SidePages {
 public:
  virtual ~SidePages() = default;
  // Closes the side page with no result.
  virtual void closeSide() = 0;
  // Closes the side page and acts on the result it closed with.
  virtual void closeSideWith(const std::any& result) = 0;
  virtual void addFriend(const QString& initialID) = 0;
  virtual void createGroup() = 0;
  // Reloads, pulls the new group's history and opens it.
  virtual void finishCreated(const GroupRoom& group, const QStringList& memberNames) = 0;
  // A chat with someone who may not be a friend, over the home page.
  virtual void openStranger(const QString& userID, const QString& face, const QString& title) = 0;
  virtual void openApplies() = 0;
  virtual void openGroups() = 0;
  virtual void openChannels() = 0;
  virtual void openDownloads() = 0;
  virtual void openInfo(const QString& key) = 0;
  virtual void pickGroupInLayer(const GroupRoom& room) = 0;
  // The direct chat with a friend, made when missing.
  virtual void openFriend(const Person& person) = 0;
  // The friend row's menu at `global`; ends quietly when the hub goes.
  virtual QCoro::Task<void> friendMenu(Person person, QRect global) = 0;
};
