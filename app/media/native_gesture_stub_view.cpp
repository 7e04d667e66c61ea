#include <QHBoxLayout>
#include <QMouseEvent>
#include <QWidget>

#include "media/native_gesture_stub.h"

namespace native_gesture_stub {
namespace {

// Takes the pointer over its whole square; the child only shows.
class MicButton : public QWidget {
 public:
  MicButton(QWidget* child, MicDone onDone, MicRecording onRecording)
      : onDone_(std::move(onDone)), onRecording_(std::move(onRecording)) {
    setFixedSize(64, 64);
    setAttribute(Qt::WA_NoSystemBackground);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    if (child != nullptr) {
      child->setAttribute(Qt::WA_TransparentForMouseEvents);
      layout->addWidget(child, 0, Qt::AlignCenter);
    }
  }
  ~MicButton() override { MicHold::shared().forget(this); }

 protected:
  void mousePressEvent(QMouseEvent* event) override {
    if (event->button() != Qt::LeftButton) return;
    down_ = true;
    MicHold::shared().press(this, onDone_, onRecording_);
  }
  void mouseReleaseEvent(QMouseEvent* event) override {
    if (event->button() != Qt::LeftButton) return;
    up();
  }
  // A button taken away under the pointer cancels the press.
  void hideEvent(QHideEvent*) override { up(); }

 private:
  void up() {
    if (!down_) return;
    down_ = false;
    MicHold::shared().release(this);
  }

  MicDone onDone_;
  MicRecording onRecording_;
  bool down_ = false;
};

}  // namespace

QWidget* micTap(QWidget* child, MicDone onDone, MicRecording onRecording) {
  return new MicButton(child, std::move(onDone), std::move(onRecording));
}

}  // namespace native_gesture_stub
