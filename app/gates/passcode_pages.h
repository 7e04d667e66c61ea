#pragma once

#include <functional>
#include <memory>
#include <optional>

#include <QPointer>
#include <QString>

#include <qcoro/qcorotask.h>

#include "core/clock.h"
#include "kit/zk_style_views.h"

class AppLock;
class PasscodeDots;
class PasscodePad;
class QScrollArea;
class ZkAppBar;

namespace async_detail {
template <typename T>
class Outcome;
}

// A page of the lock settings: a bar with a back button and a title over
// its content. It answers once when it closes: true, false or none (left
// with the back button or Escape). The bar is named "bar". The title is
// given untranslated and shown in the current language, so it follows a
// language change while the page is open.
class LockPage : public ZkWidget {
 public:
  LockPage(AppLock& lock, QString title, QWidget* parent = nullptr);
  ~LockPage() override;
  void setTitle(QString title);
  QString title() const;
  // Closes the page with `result`; only the first call counts.
  void finish(std::optional<bool> result = std::nullopt);
  bool finished() const { return finished_; }
  // Set while the page is being destroyed.
  bool dying() const { return dying_; }
  QCoro::Task<std::optional<bool>> result();
  ZkAppBar* bar() const { return bar_; }

 protected:
  AppLock& lock() const { return *lock_; }
  // The area under the bar, in pixels.
  QRect contentRect() const;
  virtual void placeContent() {}
  void paintEvent(QPaintEvent*) override;
  void resizeEvent(QResizeEvent*) override;
  void keyPressEvent(QKeyEvent*) override;
  void restyle() override;

 private:
  int barHeight() const;
  void placeBar();
  QPointer<AppLock> lock_;
  QString titleSource_;
  ZkAppBar* bar_;
  bool finished_ = false;
  bool dying_ = false;
  std::optional<bool> answer_;
  std::shared_ptr<async_detail::Outcome<std::optional<bool>>> outcome_;
};

// The common frame of the two keypad pages: a lock symbol, the heading,
// the dots, an error line, an optional length choice and the keypad. It
// takes the keyboard focus; digits and Backspace work as on the pad.
class PadFrame : public ZkWidget {
 public:
  struct Options {
    std::function<void(const QString&)> onDigit;
    std::function<void()> onDelete;
    std::function<void(int)> onChoice;  // set: the 4/6 selector shows
    QWidget* side = nullptr;            // taken over
  };
  explicit PadFrame(Options options, QWidget* parent = nullptr);
  void setHeading(QString heading);
  void setLength(int length);
  void setEntered(int entered);
  void setError(std::optional<QString> error);
  void setChoice(std::optional<int> digits);  // none hides the selector
  void shake();
  QString heading() const { return heading_; }
  std::optional<QString> error() const { return error_; }
  bool choiceShown() const { return choice_.has_value(); }
  std::optional<int> choice() const { return choice_; }
  PasscodeDots* dots() const { return dots_; }
  PasscodePad* pad() const { return pad_; }
  // The choice segment for `digits`, in widget pixels.
  QRect choiceRect(int digits) const;
  int keySizeFor(int windowHeight) const;

 protected:
  void paintEvent(QPaintEvent*) override;
  void resizeEvent(QResizeEvent*) override;
  void keyPressEvent(QKeyEvent*) override;
  void mouseReleaseEvent(QMouseEvent*) override;
  void showEvent(QShowEvent*) override;
  void restyle() override;

 private:
  void place();
  double top() const;
  Options options_;
  QString heading_;
  std::optional<QString> error_;
  std::optional<int> choice_;
  PasscodeDots* dots_;
  PasscodePad* pad_;
};

// Sets a new passcode or changes the current one: the first entry, then the
// repetition. Closes with true once saved.
class PasscodeSetPage : public LockPage {
 public:
  explicit PasscodeSetPage(AppLock& lock, QWidget* parent = nullptr);
  PadFrame* frame() const { return frame_; }
  void digit(const QString& d);
  void remove();
  void choose(int digits);

 protected:
  void placeContent() override;
  void restyle() override;

 private:
  void refresh();
  QCoro::Task<void> complete();
  int digits_;
  QString first_;
  QString entered_;
  bool saving_ = false;
  bool mismatch_ = false;  // the two entries differed
  PadFrame* frame_ = nullptr;
  TimerHandle pause_;
};

// Asks for the current passcode (or a biometric confirmation). Counts no
// failures. Closes with true when confirmed.
class PasscodeCheckPage : public LockPage {
 public:
  explicit PasscodeCheckPage(AppLock& lock, QWidget* parent = nullptr);
  PadFrame* frame() const { return frame_; }
  void digit(const QString& d);
  void remove();

 protected:
  void placeContent() override;
  void showEvent(QShowEvent*) override;
  void restyle() override;

 private:
  QCoro::Task<void> check(QString code);
  QCoro::Task<void> bio();
  QString entered_;
  bool checking_ = false;
  bool shownOnce_ = false;
  PadFrame* frame_ = nullptr;
};

// What the lock is and does, shown while no passcode is set.
class AppLockIntroPage : public LockPage {
 public:
  explicit AppLockIntroPage(AppLock& lock, QWidget* parent = nullptr);
  QCoro::Task<void> start();

 protected:
  void placeContent() override;
  void paintEvent(QPaintEvent*) override;
  void mouseReleaseEvent(QMouseEvent*) override;

 private:
  QRectF buttonRect() const;  // logical, inside the content
  double contentTop() const;
};

// The lock's settings: auto-lock delay, biometric unlock, change and turn
// off. Rows show the current values and write through at once.
class AppLockSettingsPage : public LockPage {
 public:
  explicit AppLockSettingsPage(AppLock& lock, QWidget* parent = nullptr);
  // Asks, then turns the lock off and closes the page.
  QCoro::Task<void> askTurnOff();
  QCoro::Task<void> change();

 protected:
  void placeContent() override;
  void restyle() override;

 private:
  void rebuild();
  QScrollArea* scroll_;
};

namespace passcode_pages {

// Shows `page` on the page stack `context` lies in and resolves with its
// answer when it closes; where `context` lies on no stack, the page is
// dropped at once without an answer.
QCoro::Task<std::optional<bool>> push(QWidget* context, LockPage* page);

// The entry from the account-security page.
QCoro::Task<void> openAppLockSettings(QWidget* context, AppLock& lock);

// The text of an auto-lock delay.
QString awayLabel(int seconds);

}  // namespace passcode_pages
