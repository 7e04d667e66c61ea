#pragma once

#include <functional>

#include <QList>
#include <QString>

#include <qcoro/qcorotask.h>

#include "core/text_message.h"
#include "home/ports/glue.h"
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
class HomeGlue : public Glue {
 public:
  explicit HomeGlue(HomePageState& hub) : hub_(hub) {}

  bool canCall(const Thread& thread) const;
  QCoro::Task<void> startCall(QString kind) override;
  void openMoments() override;
  QString momentName(const QString& userID, const QString& name) const override;
  void openSharedMoment(const QString& userID, const QString& name, const QString& face) override;
  SharedTabsInputs sharedTabs(const Thread& thread, const QString& senderID = {});

 private:
  HomePageState& hub_;
};
