#pragma once

#include <functional>

#include <QList>
#include <QString>

#include <qcoro/qcorotask.h>

#include "core/text_message.h"
#include "home/session/home_page_state.h"

class VoicePlayback;

// What the shared-media tabs of an information page are fed with; the
// page factory makes the view of it.
struct SharedTabsInputs {
  std::function<QList<TextMessage>()> messages;
  std::function<QString(const QString& userID)> nameOf;
  std::function<void(const TextMessage&)> openMedia;
  VoicePlayback* voice = nullptr;
  // A person's chat only.
  std::function<QCoro::Task<QList<GroupRoom>>()> commonGroups;
  std::function<void(const GroupRoom&)> openGroup;
  // Absent where forwarding is not allowed.
  std::function<void(const TextMessage&)> forward;
  std::function<void(const TextMessage&)> jumpTo;
  std::function<void(const TextMessage&)> remove;
  std::function<bool(const TextMessage&)> mayDelete;
  QString senderFilter;
};

// Where the home screen meets the call engine, the moments pages and the
// shared-media tabs.
class HomeGlue : public HomeFamily {
 public:
  explicit HomeGlue(HomePageState& hub) : hub_(hub) {}

  static void plug(HomePageState& hub);

  bool canCall(const Thread& thread) const;
  // Calls the peer of the open thread.
  QCoro::Task<void> startCall(QString kind);
  // Shows the moments tab.
  void openMoments();
  QString momentName(const QString& userID, const QString& name) const;
  // The author's moments of a moment card in a chat.
  void openSharedMoment(const QString& userID, const QString& name, const QString& face);
  SharedTabsInputs sharedTabs(const Thread& thread, const QString& senderID = {});

 private:
  HomePageState& hub_;
};
