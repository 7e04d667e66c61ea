/*
 * Supplies three Qt input widgets, for holding to record, picking an image and picking a file, and
 * hands them out as plain QWidget pointers through the factory functions at the end. The hold
 * button turns mouse events into paired press and release calls on a MicHold. The two pickers
 * start a coroutine that awaits the FilePicker and passes a file or an error text to their
 * callback. The widgets keep references to the MicHold or FilePicker, so those must outlive them,
 * and both coroutines check that the widget still exists before they touch it.
 */
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QVariantAnimation>
#include <QWidget>

#include "core/platform_bridge.h"
#include "core/ports/file_picker.h"
#include "kit/app_theme.h"
#include "kit/zk_overlays.h"
#include "kit/zk_style.h"
#include "media/native_gesture_stub.h"

namespace native_gesture_stub {
namespace {

// Takes the pointer over its whole square; the child only shows.
class MicButton : public QWidget {
 public:
  MicButton(MicHold& hold, QWidget* child, MicDone onDone, MicRecording onRecording)
      : hold_(hold), onDone_(std::move(onDone)), onRecording_(std::move(onRecording)) {
    setFixedSize(64, 64);
    setAttribute(Qt::WA_NoSystemBackground);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    if (child != nullptr) {
      // Presses over the child then land on the button itself, where the handlers are.
      child->setAttribute(Qt::WA_TransparentForMouseEvents);
      layout->addWidget(child, 0, Qt::AlignCenter);
    }
  }
  // The hold was given this raw pointer in press, so it is told to forget it before the button
  // goes.
  ~MicButton() override { hold_.forget(this); }

 protected:
  void mousePressEvent(QMouseEvent* event) override {
    if (event->button() != Qt::LeftButton) return;
    down_ = true;
    hold_.press(this, onDone_, onRecording_);
  }
  // The position is not checked: Qt keeps sending the mouse to the widget that took the press, so
  // letting go outside the square ends the hold too.
  void mouseReleaseEvent(QMouseEvent* event) override {
    if (event->button() != Qt::LeftButton) return;
    up();
  }
  // A button taken away under the pointer cancels the press.
  void hideEvent(QHideEvent*) override { up(); }

 private:
  void up() {
    if (!down_) return;
    // Cleared before the call, so a press gets one release even when a hide follows the mouse
    // release or release itself hides the button.
    down_ = false;
    hold_.release(this);
  }

  MicHold& hold_;
  MicDone onDone_;
  MicRecording onRecording_;
  bool down_ = false;
};

// Opens the picker on a click; one pick at a time.
class ImageTarget : public QWidget {
 public:
  ImageTarget(FilePicker& files, QWidget* child, ImagePicked onPicked) : files_(files), onPicked_(std::move(onPicked)) {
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
    // Sliding off before letting go cancels the click: a release at (111, 50) picks, one at (112,
    // 50) does not.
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
    // The target may be deleted while the picker is open. This pointer lives in the coroutine
    // frame and turns null then, so members are touched again only after it is checked.
    QPointer<ImageTarget> self(this);
    std::optional<PickedFile> file;
    std::optional<QString> error;
    try {
      auto asking = files_.pickOne(QStringLiteral("image/*"));
      file = co_await std::move(asking);
    } catch (const platform_bridge::PickException& e) {
      error = e.message();
    }
    if (!self) co_return;
    // Reset before the callback runs, because afterwards the target may no longer exist to be
    // written to.
    picking_ = false;
    // The answer may take the target away: it runs on a copy.
    const ImagePicked done = onPicked_;
    if (done) done(std::move(file), std::move(error));
  }

  FilePicker& files_;
  ImagePicked onPicked_;
  bool picking_ = false;
};

// One pick at a time; the answer goes to a row still there, on a copy of
// the callback since it may take the row away.
QCoro::Task<void> pickFor(FilePicker& files, QPointer<QWidget> owner, QString accept, bool* picking,
                          ImagePicked onPicked) {
  std::optional<PickedFile> file;
  std::optional<QString> error;
  try {
    auto asking = files.pickOne(std::move(accept));
    file = co_await std::move(asking);
  } catch (const platform_bridge::PickException& e) {
    error = e.message();
  }
  // The flag behind picking is a member of the row, so it may be written only once the row is
  // known to be alive.
  if (!owner) co_return;
  *picking = false;
  if (onPicked) onPicked(std::move(file), std::move(error));
}

// A menu row that opens a picker: the icon, a gap and the label, with an
// ink wash that follows the press.
class FileRow : public QWidget {
 public:
  // Sizes before scaling; layout and painting multiply them by ZkRoute::scale().
  static constexpr double kHeight = 44, kIcon = 20, kGap = 14, kPad = 16, kLabel = 16;

  FileRow(FilePicker& files, QString accept, zk_icons::Icon icon, QString label, FilePicked onPicked)
      : files_(files),
        accept_(std::move(accept)), icon_(icon), label_(std::move(label)), onPicked_(std::move(onPicked)) {
    setObjectName(QStringLiteral("fileTap"));
    const double s = ZkRoute::scale();
    setFixedHeight(static_cast<int>(std::lround(kHeight * s)));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    ink_ = new QVariantAnimation(this);
    ink_->setDuration(180);
    connect(ink_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
      wash_ = v.toDouble();
      update();
    });
  }
  QSize sizeHint() const override {
    const double s = ZkRoute::scale();
    const QFontMetricsF m(zk_style::font(kLabel * s, 500));
    // At scale 1 the fixed part is 2 * 16 + 20 + 14 = 66 pixels, and the label's width is added.
    // Rounding up keeps a fractional width from cutting the label short.
    return QSize(static_cast<int>(std::ceil((2 * kPad + kIcon + kGap) * s + m.horizontalAdvance(label_))),
                 static_cast<int>(std::lround(kHeight * s)));
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QvTheme& t = *app_theme::currentTheme();
    const double s = ZkRoute::scale();
    if (wash_ > 0 || hasFocus()) {
      QColor ink = Zk::ink(t);
      // Focus holds the wash at 0.6 or above, so the alpha is 0.08 when pressed and settles at
      // 0.048 while focused.
      ink.setAlphaF(0.08 * std::max(wash_, hasFocus() ? 0.6 : 0.0));
      p.fillRect(rect(), ink);
    }
    const double icon = kIcon * s;
    const QRectF iconBox(kPad * s, (height() - icon) / 2, icon, icon);
    zk_icons::paint(p, icon_, iconBox, Zk::ink(t));
    p.setPen(Zk::ink(t));
    p.setFont(zk_style::font(kLabel * s, 500));
    // With a width of 200 at scale 1 the icon ends at 36, the text starts at 50 and gets 134
    // pixels, which leaves the 16 of padding on the right. A very narrow row gets zero rather than
    // a negative width.
    const QRectF text(iconBox.right() + kGap * s, 0, std::max(0.0, width() - iconBox.right() - (kGap + kPad) * s), height());
    p.drawText(text, Qt::AlignLeft | Qt::AlignVCenter,
               p.fontMetrics().elidedText(label_, Qt::ElideRight, static_cast<int>(text.width())));
  }
  void mousePressEvent(QMouseEvent* event) override {
    if (event->button() != Qt::LeftButton) return;
    // A fade still running would overwrite the full wash with its next value.
    ink_->stop();
    wash_ = 1;
    update();
  }
  void mouseReleaseEvent(QMouseEvent* event) override {
    if (event->button() != Qt::LeftButton) return;
    // The fade starts wherever the release lands, so a cancelled click does not leave the row
    // dark.
    fade();
    if (rect().contains(event->position().toPoint())) pick();
  }
  void keyPressEvent(QKeyEvent* event) override {
    if (event->key() == Qt::Key_Space || event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
      pick();
      return;
    }
    QWidget::keyPressEvent(event);
  }

 private:
  void fade() {
    ink_->stop();
    ink_->setStartValue(wash_);
    ink_->setEndValue(0.0);
    ink_->start();
  }
  void pick() {
    if (picking_) return;
    picking_ = true;
    // The filter and the callback are copied into the coroutine's frame, so they last until the
    // answer even if the row does not.
    pickFor(files_, this, accept_, &picking_, onPicked_);
  }

  FilePicker& files_;
  QString accept_;
  zk_icons::Icon icon_;
  QString label_;
  FilePicked onPicked_;
  bool picking_ = false;
  double wash_ = 0;
  QVariantAnimation* ink_ = nullptr;
};

}  // namespace

// The row comes back without a parent, so the caller owns it until a parent or layout takes it.
QWidget* fileTap(FilePicker& files, QString accept, zk_icons::Icon icon, QString label, FilePicked onPicked) {
  return new FileRow(files, std::move(accept), icon, std::move(label), std::move(onPicked));
}

QWidget* imagePick(FilePicker& files, QWidget* child, ImagePicked onPicked) {
  return new ImageTarget(files, child, std::move(onPicked));
}

QWidget* micTap(MicHold& hold, QWidget* child, MicDone onDone, MicRecording onRecording) {
  return new MicButton(hold, child, std::move(onDone), std::move(onRecording));
}

}  // namespace native_gesture_stub
