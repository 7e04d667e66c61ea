#pragma once

#include <any>

#include <QRect>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include "home/ports/side_pages.h"
#include "home/session/home_page_state.h"
#include "social/group_room.h"

// The pages the friends tab, the header and the info buttons open: in the
// two-pane layout in the detail pane beside the list, in one pane pushed
// over the window or, for the group and channel lists, as a layer over the
// friends tab; and what each page's result does when it closes.
class HomeSide : public SidePages {
 public:
  explicit HomeSide(HomePageState& hub) : hub_(hub) {}

  void addFriend(const QString& initialID) override;
  void createGroup() override;
  void openApplies() override;
  void openGroups() override;
  void openChannels() override;
  void openDownloads() override;
  void openInfo(const QString& key) override;
  void closeSide() override;
  // `result` is what the side page closed with.
  void closeSideWith(const std::any& result) override;
  void pickGroupInLayer(const GroupRoom& room) override;
  void finishCreated(const GroupRoom& group, const QStringList& memberNames) override;
  void openStranger(const QString& userID, const QString& face, const QString& title) override;
  void openFriend(const Person& person) override;
  QCoro::Task<void> friendMenu(Person person, QRect global) override;

 private:
  void openGroupsPlace(bool channels);
  // Ends at the await after which the hub is no longer shown.
  QCoro::Task<void> friendMenuBound(Person person, QRect global);
  void afterResult(const QString& page, const QString& arg, const std::any& result);
  void openGroup(const GroupRoom& room);
  void reload();
  HomePageState& hub_;
};
