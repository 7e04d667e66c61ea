#pragma once

#include <memory>
#include <optional>

#include <QPointF>
#include <QPointer>
#include <QRectF>
#include <QVariantAnimation>
#include <QWidget>

#include "calls/call_permission.h"
#include "calls/call_screen_rules.h"
#include "core/clock.h"

class CallOverlay;
class CallPress;
class CallScreenSession;
class CallShadow;
class CallStageCard;
class CallVoiceChip;

// The layer that holds one call over the home page: the call screen, or
// folded into a float that is dragged about and slides to a side edge.
class CallStage final : public QWidget {
  Q_OBJECT

 public:
  CallStage(std::unique_ptr<CallScreenSession> session, TimerSource& timers, call_permission::Prompts prompts = {},
            QWidget* parent = nullptr);
  ~CallStage() override;

  // Follows the session: idle unfolds at once, minimized folds, else unfolds.
  void syncFold();

  QVariantAnimation* foldAnimation() const { return fold_; }
  QVariantAnimation* snapAnimation() const { return snap_; }
  double foldValue() const;
  double eased() const;
  bool videoFloat() const;
  QSizeF floatSize() const;
  QPointF floatAt() const { return float_; }
  QRectF cardRect() const;
  CallOverlay* overlay() const { return overlay_; }
  CallVoiceChip* chip() const { return chip_; }
  CallPress* hangupDisc() const { return hangup_; }
  // The card's shadow, beside the stage in its parent; none without one.
  QWidget* shadow() const;
  QWidget* card() const;
  QString clockText() const;
  bool clockShown() const;
  bool covered() const;
  bool gesturesOn() const { return eased() >= 0.85; }

  // The card's touch, in the stage's coordinates.
  void cardDown(QPointF at);
  void cardMove(QPointF at);
  void cardUp();

 protected:
  bool event(QEvent* e) override;
  void resizeEvent(QResizeEvent*) override;

 private:
  friend class CallStageCard;
  call_screen_rules::Frame frame() const;
  void layoutFrame();
  void snapToEdge();
  void run(QAbstractAnimation::Direction direction);
  void placeShadow();

  std::unique_ptr<CallScreenSession> session_;
  QVariantAnimation* fold_ = nullptr;
  QVariantAnimation* snap_ = nullptr;
  QPointF float_;
  QPointF snapFrom_;
  QPointF snapTo_;
  bool placed_ = false;
  std::optional<QPointF> downAt_;
  QPointF last_;
  bool dragging_ = false;

  CallStageCard* card_ = nullptr;
  CallOverlay* overlay_ = nullptr;
  CallVoiceChip* chip_ = nullptr;
  CallPress* hangup_ = nullptr;
  QWidget* top_ = nullptr;
  QPointer<CallShadow> shadow_;
};

// The float's row for a call without video: face, name, status, state.
class CallVoiceChip final : public QWidget {
  Q_OBJECT

 public:
  explicit CallVoiceChip(CallScreenSession& session, QWidget* parent = nullptr);
  QString status() const;
  call_screen_rules::Glyph stateGlyph() const;
  QRgb stateColour() const;
  void refresh();

 protected:
  void paintEvent(QPaintEvent*) override;
  void resizeEvent(QResizeEvent*) override;

 private:
  CallScreenSession& session_;
  QPointer<QWidget> avatar_;
  QString avatarFor_;
};
