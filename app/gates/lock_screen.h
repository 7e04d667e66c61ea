#pragma once

#include <functional>
#include <optional>

#include <QColor>
#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include "kit/zk_style_views.h"

class AppLock;
class QVariantAnimation;

// The dots of the digits typed so far: `count` rings, the first `filled`
// of them filled. Fill changes fade in 120 ms; `shake()` swings the row
// sideways two and a half times with a shrinking amplitude (420 ms).
class PasscodeDots : public ZkWidget {
 public:
  PasscodeDots(int count, int filled, QColor color, QWidget* parent = nullptr);
  void setCount(int count);
  void setFilled(int filled);
  void setColor(QColor color);
  int count() const { return count_; }
  int filled() const { return filled_; }
  void shake();
  bool shaking() const;
  // The sideways offset of the shake at animation value `v` (0..1).
  static double shakeOffset(double v);
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  int count_;
  int filled_;
  QColor color_;
  QList<double> level_;  // shown fill per dot, 0..1
  QVariantAnimation* fade_ = nullptr;
  QVariantAnimation* shake_ = nullptr;
};

// The round-key number pad: 1-9 with their letters, then an optional side
// view (the biometric button), 0 and the delete key.
class PasscodePad : public ZkWidget {
 public:
  struct Options {
    std::function<void(const QString&)> onDigit;
    std::function<void()> onDelete;
    QColor ink;
    QColor fill;
    double keySize = 72;
    QWidget* side = nullptr;  // taken over
    bool canDelete = false;
  };
  explicit PasscodePad(Options options, QWidget* parent = nullptr);
  void setCanDelete(bool on);
  void setKeySize(double size);
  void setColors(QColor ink, QColor fill);
  double keySize() const { return options_.keySize; }
  // The key's rectangle in widget pixels: digits "0"-"9" and "del".
  QRect keyRect(const QString& key) const;
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  void paintEvent(QPaintEvent*) override;
  void mousePressEvent(QMouseEvent*) override;
  void mouseReleaseEvent(QMouseEvent*) override;
  void resizeEvent(QResizeEvent*) override;
  bool event(QEvent*) override;

 private:
  QString keyAt(QPoint pos) const;
  void placeSide();
  Options options_;
  QString pressed_;
};

// A round button with a face or fingerprint symbol that runs biometric
// unlock; its tooltip names the sensor.
class BioButton : public ZkWidget {
 public:
  // `name` and `ink` are read again on each language or theme change.
  BioButton(bool face, std::function<QString()> name, std::function<QColor()> ink, double size,
            std::function<void()> onTap, QWidget* parent = nullptr);
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent*) override;
  void mouseReleaseEvent(QMouseEvent*) override;
  void restyle() override;

 private:
  bool face_;
  std::function<QString()> name_;
  std::function<QColor()> ink_;
  double size_;
  std::function<void()> onTap_;
};

namespace lock_screen {

// Symbols shared by the lock pages.
void paintLock(QPainter& p, const QRectF& box, const QColor& color);
void paintFingerprint(QPainter& p, const QRectF& box, const QColor& color);
void paintFace(QPainter& p, const QRectF& box, const QColor& color);
void paintBackspace(QPainter& p, const QRectF& box, const QColor& color);

// A single digit 0-9 typed on the keyboard: the digit, else none.
std::optional<QString> typedDigit(const QKeyEvent* e);

// The danger-styled question of the lock's pages: true only when the
// action was chosen.
QCoro::Task<bool> confirm(QWidget* context, QString title, QString message, QString action);

// The countdown text of a lockout: m:ss.
QString waitText(int seconds);

}  // namespace lock_screen

class LockScreen;

// Where the forgotten-passcode path leads once the user agreed, from the
// window's owner: signing every account of this device out (taking this
// device off each account's registry first), then its sign-in page.
struct ForgottenPasscode {
  // None: every saved account, session and secret is wiped here, so the
  // lock never opens onto the data it kept.
  std::function<QCoro::Task<void>()> signOutEverywhere;
  std::function<void()> showSignIn;
};

// Wraps the whole application. While the lock is up the wrapped view stays
// in place but is disabled (no focus, input or shortcuts reach it), and the
// lock screen covers the whole window above everything the pages opened.
class AppLockLayer : public QWidget {
 public:
  AppLockLayer(QWidget* child, AppLock& lock, ForgottenPasscode forgotten, QWidget* parent = nullptr);
  ~AppLockLayer() override;
  QWidget* child() const { return child_; }
  // The lock screen while locked, else none.
  QWidget* lockScreen() const;

 protected:
  void resizeEvent(QResizeEvent*) override;
  bool eventFilter(QObject* watched, QEvent* e) override;

 private:
  void sync();
  void cover();
  void uncover();
  bool insideLock(const QObject* o) const;
  void raiseLock();

  QPointer<AppLock> lock_;
  ForgottenPasscode forgotten_;
  QWidget* child_;
  QPointer<QWidget> window_;
  QPointer<LockScreen> screen_;
  // Window children the lock disabled, to enable again when it opens.
  QList<QPointer<QWidget>> disabled_;
  bool raisePending_ = false;
};
