#include "media/native_gesture_stub.h"

#include "core/platform_bridge_io.h"
#include "kit/l10n.h"

using namespace std::chrono_literals;

namespace native_gesture_stub {
namespace {

constexpr qint64 kShortestMs = 300;
constexpr std::chrono::milliseconds kShowAfter = 300ms;
constexpr std::chrono::milliseconds kLongest = 600s;

// A recording nobody takes: its file goes at once.
void drop(const std::optional<PickedFile>& file) {
  if (file && !file->path.isEmpty()) platform_bridge_io::bridgeDeleteFile(file->path);
}

// Stops the recorder for nobody; runs on without the hold.
QCoro::Task<void> stopUnheard(platform_bridge_io::HostMedia media) {
  auto stopping = platform_bridge_io::bridgeRecordStop(media);
  const std::optional<PickedFile> file = co_await std::move(stopping);
  drop(file);
}

}  // namespace

MicHold::MicHold(platform_bridge_io::HostMedia media, TimerSource& timers) : media_(media), timers_(timers) {}

// A start still on its way is stopped when the host answers it.
MicHold::~MicHold() {
  if (startedAt_ && !starting_) stopUnheard(media_);
}

QCoro::Task<void> MicHold::press(QObject* button, MicDone onDone, MicRecording onRecording) {
  QPointer<MicHold> self(this);
  const quint64 mine = ++presses_;
  showTimer_.cancel();
  stopTimer_.cancel();
  holder_ = {button, std::move(onDone), std::move(onRecording)};
  autoStopped_ = false;
  releasedEarly_ = false;
  starting_ = true;
  startedAt_ = timers_.monotonicMs();
  // Held here: a hold that went before the answer still stops its recorder.
  const platform_bridge_io::HostMedia media = media_;
  auto starting = platform_bridge_io::bridgeRecordStart(media);
  const std::optional<QString> refused = co_await std::move(starting);
  if (!self) {
    if (!refused) co_await stopUnheard(media);
    co_return;
  }
  if (mine != presses_) co_return;  // a later press took the recorder
  starting_ = false;
  const Holder holder = holder_;
  if (refused) {
    startedAt_.reset();
    if (holder.button && holder.onDone) holder.onDone(std::nullopt, refused);
    co_return;
  }
  if (releasedEarly_ || !holder.button) {
    // Let go before the host had begun: nothing was held on a recording.
    startedAt_.reset();
    auto stopping = platform_bridge_io::bridgeRecordStop(media_);
    const std::optional<PickedFile> file = co_await std::move(stopping);
    drop(file);
    if (self && mine == presses_ && holder.button && holder.onDone) holder.onDone(std::nullopt, std::nullopt);
    co_return;
  }
  showTimer_ = timers_.singleShot(kShowAfter, [this, mine] {
    if (mine == presses_ && holder_.button && holder_.onRecording) holder_.onRecording(true);
  });
  stopTimer_ = timers_.singleShot(kLongest, [this] {
    autoStopped_ = true;
    finish();
  });
}

QCoro::Task<void> MicHold::release(QObject* button) {
  if (button != holder_.button) co_return;
  if (autoStopped_) {
    // Handed over at 600 s already.
    autoStopped_ = false;
    co_return;
  }
  if (starting_) {
    releasedEarly_ = true;
    co_return;
  }
  if (!startedAt_) co_return;  // the start failed: nothing to stop
  auto finishing = finish();
  co_await std::move(finishing);
}

QCoro::Task<void> MicHold::finish() {
  QPointer<MicHold> self(this);
  showTimer_.cancel();
  stopTimer_.cancel();
  const qint64 heldMs = startedAt_ ? timers_.monotonicMs() - *startedAt_ : 0;
  startedAt_.reset();
  const Holder holder = holder_;
  const quint64 mine = presses_;
  if (holder.button && holder.onRecording) holder.onRecording(false);
  auto stopping = platform_bridge_io::bridgeRecordStop(media_);
  const std::optional<PickedFile> file = co_await std::move(stopping);
  if (!self || !holder.button || mine != presses_ || heldMs < kShortestMs) {
    drop(file);
    // A tap records nothing and says nothing.
    if (self && holder.button && mine == presses_ && holder.onDone) holder.onDone(std::nullopt, std::nullopt);
    co_return;
  }
  if (!holder.onDone) co_return;
  if (file) {
    holder.onDone(file, std::nullopt);
  } else {
    holder.onDone(std::nullopt, l10n::L(QStringLiteral("没有录到声音")));
  }
}

void MicHold::forget(QObject* button) {
  if (button == nullptr || button != holder_.button) return;
  holder_.button = nullptr;
  if (starting_) return;  // stopped when the host answers the start
  if (!startedAt_) return;
  auto finishing = finish();  // nobody is told
  Q_UNUSED(finishing);
}

}  // namespace native_gesture_stub
