#pragma once

#include <QList>

#include <qcoro/qcorotask.h>

#include "core/desktop_inbox_io.h"
#include "core/picked_file.h"

namespace engine {
class EventStream;
class MethodChannel;
}  // namespace engine

// What the window hears of files dropped on it or pasted into it. One
// conversation at a time hears drops: the one that subscribed last. A
// conversation that closes after another opened leaves the newer one be.
class DesktopInbox {
 public:
  // The host's ends: the stream of drops ("pavlor/inbox") and the channel
  // asked for the clipboard's files ("pavlor/inbox/pull"). Both outlive
  // the inbox; where one is missing nothing comes through it.
  struct Ends {
    engine::EventStream* drops = nullptr;
    engine::MethodChannel* paste = nullptr;
  };

  DesktopInbox();
  explicit DesktopInbox(Ends ends);
  DesktopInbox(const DesktopInbox&) = delete;
  DesktopInbox& operator=(const DesktopInbox&) = delete;
  ~DesktopInbox();

  void listen(const void* owner, desktop_inbox_io::OnFiles onFiles, desktop_inbox_io::OnHover onHover);
  void stop(const void* owner);
  const void* owner() const { return owner_; }
  bool listening() const { return owner_ != nullptr; }

  // What the clipboard holds as files; empty when nothing usable is there or
  // the host fails. The inbox may go while the host answers.
  QCoro::Task<QList<PickedFile>> pasted() const;

 private:
  void cancel();

  Ends ends_;
  const void* owner_ = nullptr;
};
