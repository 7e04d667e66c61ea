#pragma once

#include <functional>
#include <optional>

#include <QObject>
#include <QPointer>
#include <QString>

#include <qcoro/qcorotask.h>

#include "core/clock.h"
#include "core/picked_file.h"
#include "core/platform_bridge_media.h"
#include "kit/zk_style_icons.h"

class FilePicker;
class QWidget;

// The controls that reach the host's recorder and pickers: the composer's
// hold-to-record button, the avatar's picture target and the file rows of
// the pick menus.
namespace native_gesture_stub {

// The recording, or none with an error text: "" while the system asks for
// the microphone, "mic_denied" when it was refused, else a text to show.
// A tap (none, none) records nothing.
using MicDone = std::function<void(std::optional<PickedFile> file, std::optional<QString> error)>;
// When to show and hide the recording state.
using MicRecording = std::function<void(bool on)>;

// The hold-to-record state of the window: one recording at a time,
// whichever of its buttons holds it. A hold is a recording only from
// 300 ms on; one held for 600 s is handed over then, and the release that
// follows changes nothing. Callbacks go only to a button still there; a
// recording the hold still has when it goes is stopped and dropped unheard.
// UI thread only.
class MicHold : public QObject {
 public:
  // The recorder is the host's through `media`; the 300 ms and 600 s
  // rules run on `timers`, which outlives the hold.
  explicit MicHold(platform_bridge_io::HostMedia media, TimerSource& timers = systemClock());
  ~MicHold() override;

  // The pointer went down on `button`; ends when the host has answered.
  QCoro::Task<void> press(QObject* button, MicDone onDone, MicRecording onRecording);
  // The pointer went up, or the press was cancelled.
  QCoro::Task<void> release(QObject* button);
  // `button` is going: a recording it holds is stopped and dropped unheard.
  void forget(QObject* button);

  // A recording is asked for or running.
  bool holding() const { return starting_ || startedAt_.has_value(); }

 private:
  QCoro::Task<void> finish();

  struct Holder {
    QPointer<QObject> button;
    MicDone onDone;
    MicRecording onRecording;
  };

  platform_bridge_io::HostMedia media_;
  TimerSource& timers_;
  Holder holder_;
  std::optional<qint64> startedAt_;
  bool starting_ = false;       // the host has not answered the start yet
  bool releasedEarly_ = false;  // ... and the pointer is already up
  bool autoStopped_ = false;
  quint64 presses_ = 0;
  TimerHandle showTimer_;
  TimerHandle stopTimer_;
};

// A 64 x 64 hold-to-record control with `child` in its middle, recording
// through `hold`, which outlives the control.
QWidget* micTap(MicHold& hold, QWidget* child, MicDone onDone, MicRecording onRecording);

// The picked picture, or none: with an error text when the picker failed,
// without one when the user cancelled.
using ImagePicked = std::function<void(std::optional<PickedFile> file, std::optional<QString> error)>;
// A 112 x 112 target around `child`: a click (or Space) opens the picker
// for one "image/*" file through `files`, which outlives the target. The
// answer reaches only a target still there.
QWidget* imagePick(FilePicker& files, QWidget* child, ImagePicked onPicked);

// The picked file, or none: with an error text when the picker failed,
// without one when the user cancelled.
using FilePicked = ImagePicked;
// A full-width menu row 44 high: `icon`, then `label` on one line. A click
// (or Enter, Space) opens the picker for `accept` ("camera" and
// "camera-video" take a photo or a video, else a file filter such as
// "image/*" or "*/*") through `files`, which outlives the row. The answer
// reaches only a row still there.
QWidget* fileTap(FilePicker& files, QString accept, zk_icons::Icon icon, QString label, FilePicked onPicked);

}  // namespace native_gesture_stub
