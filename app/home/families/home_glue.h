#pragma once

#include <functional>

#include <QString>

#include <qcoro/qcorotask.h>

#include "home/ports/glue.h"
#include "home/session/home_page_state.h"
#include "core/im_records.h"
#include "core/text_message.h"
#include "threads/thread.h"

// Where the home screen meets the call engine, the moments pages and the
// shared-media tabs.
class HomeGlue : public Glue {
 public:
  explicit HomeGlue(HomePageState& hub) : hub_(hub) {}

  bool canCall(const Thread& thread) const override;
  QCoro::Task<void> startCall(QString kind) override;
  void openMoments() override;
  QString momentName(const QString& userID, const QString& name) const override;
  void momentPerson(QObject* context, const QString& userID) override;
  void openSharedMoment(const QString& userID, const QString& name, const QString& face) override;
  SharedTabsInputs sharedTabs(const Thread& thread, const QString& senderID) override;
  // Who may delete a message of the thread from its shared-media section:
  // in a channel its owner only, in a direct chat always, in a group one's
  // own messages, or any while one may clear the group's history.
  static bool mayDeleteShared(HomePageState& hub, const Thread& thread, const TextMessage& message);
  // Whether the section offers forwarding: not with a peer either side
  // blocked, nor in a channel that keeps its posts unless one owns it.
  static bool mayForwardShared(HomePageState& hub, const Thread& thread);

  // Where a person the feed shows, other than oneself, opens: their profile
  // page, from the page asking. Empty while no such page is installed.
  std::function<void(QObject* context, const Person& person)> openPeer;

 private:
  HomePageState& hub_;
};
