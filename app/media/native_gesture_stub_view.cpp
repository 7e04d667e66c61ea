#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPointer>
#include <QWidget>

#include "core/platform_bridge.h"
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

// Opens the picker on a click; one pick at a time.
class ImageTarget : public QWidget {
 public:
  ImageTarget(QWidget* child, ImagePicked onPicked) : onPicked_(std::move(onPicked)) {
    setObjectName(QStringLiteral("imagePick"));
    setFixedSize(112, 112);
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    if (child != nullptr) {
      child->setAttribute(Qt::WA_TransparentForMouseEvents);
      layout->addWidget(child, 0, Qt::AlignCenter);
    }
  }

 protected:
  void mouseReleaseEvent(QMouseEvent* event) override {
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) pick();
  }
  void keyPressEvent(QKeyEvent* event) override {
    if (event->key() == Qt::Key_Space || event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
      pick();
      return;
    }
    QWidget::keyPressEvent(event);
  }

 private:
  QCoro::Task<void> pick() {
    if (picking_) co_return;
    picking_ = true;
    QPointer<ImageTarget> self(this);
    std::optional<PickedFile> file;
    std::optional<QString> error;
    try {
      auto asking = platform_bridge::pickLocalFile(QStringLiteral("image/*"));
      file = co_await std::move(asking);
    } catch (const platform_bridge::PickException& e) {
      error = e.message();
    }
    if (!self) co_return;
    picking_ = false;
    // The answer may take the target away: it runs on a copy.
    const ImagePicked done = onPicked_;
    if (done) done(std::move(file), std::move(error));
  }

  ImagePicked onPicked_;
  bool picking_ = false;
};

}  // namespace

QWidget* imagePick(QWidget* child, ImagePicked onPicked) { return new ImageTarget(child, std::move(onPicked)); }

QWidget* micTap(QWidget* child, MicDone onDone, MicRecording onRecording) {
  return new MicButton(child, std::move(onDone), std::move(onRecording));
}

}  // namespace native_gesture_stub
