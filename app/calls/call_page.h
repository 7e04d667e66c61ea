#pragma once

#include <functional>
#include <memory>
#include <optional>

#include <QImage>
#include <QList>
#include <QPointF>
#include <QPointer>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include "calls/call_permission.h"
#include "calls/call_screen_rules.h"
#include "core/clock.h"
#include "kit/fold_layout.h"
#include "media/viewer_tween.h"

class CallIconButton;
class CallPermissionBar;
class CallRoundButton;
class CallShadow;
class CallScreenSession;
class QVariantAnimation;
class ZkAvatar;

namespace room {
class VideoTrack;
}

namespace call_page {

// The part of a frame that covers `area` without stretching: the whole
// height or the whole width, centred.
QRectF coverSource(QSizeF image, QSizeF area);
// A video track's latest frame over `area`: cover-cropped, mirrored on
// request; without a picture the video-off tile.
void paintVideo(QPainter& p, const QImage& frame, const QRectF& area, bool mirror);
// The controls' row kept in the pane right of a hinge, at least 260 wide.
QRectF offCrease(const QRectF& row, const QvPane& pane, double width);

}  // namespace call_page

// Paints one track, keeping its last frame while the track sends none.
class CallVideoLayer final : public QWidget {
  Q_OBJECT

 public:
  explicit CallVideoLayer(QWidget* parent = nullptr);
  void setTrack(std::shared_ptr<room::VideoTrack> track, bool mirror);
  const std::shared_ptr<room::VideoTrack>& track() const { return track_; }
  bool mirrored() const { return mirror_; }
  int paints() const { return paints_; }

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  std::shared_ptr<room::VideoTrack> track_;
  QMetaObject::Connection frames_;
  QImage last_;
  bool mirror_ = false;
  int paints_ = 0;
};

class CallPip;
class CallTextLayer;

// The call screen: the peer as video or face, the status, the small
// window, the permission bar and the controls of the call's phase. In its
// compact form (fold above 0.55) only the peer.
class CallOverlay final : public QWidget {
  Q_OBJECT

 public:
  CallOverlay(CallScreenSession& session, TimerSource& timers, call_permission::Prompts prompts = {},
              QWidget* parent = nullptr);
  ~CallOverlay() override;

  void setFold(double fold);
  double fold() const { return fold_; }
  bool compact() const { return fold_ > 0.55; }

  // The call's answer, once the microphone (and camera) check allows it.
  QCoro::Task<void> answer();
  void armHud();
  void toggleHud();

  // The small window's touch, in the screen's coordinates.
  void pipDown(QPointF at);
  void pipMove(QPointF at);
  void pipUp();

  bool swapped() const { return swapped_; }
  bool hudShown() const { return hudShown_; }
  bool hudVisible() const;
  // The fold button's, the panel's and the notice's opacity as they fade.
  double hudOpacity() const { return hud_.value; }
  double captionOpacity() const { return caption_.value; }
  bool pipTouched() const { return pipTouched_; }
  bool pipDragging() const { return pipDragging_; }
  QPointF pipAt() const { return pip_; }
  bool pipShown() const;
  bool captionShown() const;
  bool bigVideoShown() const;
  QList<CallRoundButton*> buttons() const { return buttons_; }
  CallIconButton* foldButton() const { return foldButton_; }
  CallPermissionBar* permissionBar() const { return bar_; }
  CallVideoLayer* bigVideo() const { return big_; }
  QWidget* pip() const;
  QWidget* face() const;
  QString statusText() const;

 protected:
  void paintEvent(QPaintEvent*) override;
  void resizeEvent(QResizeEvent*) override;
  void showEvent(QShowEvent*) override;
  void mouseReleaseEvent(QMouseEvent* e) override;

 private:
  friend class CallTextLayer;
  friend class CallPip;
  call_screen_rules::Frame frame() const;
  bool liveVideo() const;
  void onChanged();
  void relayout();
  void rebuildControls();
  void press(call_screen_rules::Action action);
  void ensureFace(double radius);
  void paintTexts(QPainter& p);
  void placePip(bool shown);
  // An opacity that glides to its target over a fixed time.
  struct Fade {
    explicit Fade(TimerSource& timers) : tween(timers) {}
    ViewerTween tween;
    double value = 1;
    double target = 1;
  };
  void fadeTo(Fade& fade, double target, int ms, const std::function<void()>& apply);
  void applyHud();
  void shadePip();

  CallScreenSession& session_;
  TimerSource& timers_;
  call_permission::Prompts prompts_;
  double fold_ = 0;
  bool swapped_ = false;
  QPointF pip_;
  bool pipPlaced_ = false;
  bool pipDragging_ = false;
  std::optional<QPointF> pipDownAt_;
  QPointF pipLast_;
  bool pipTouched_ = false;
  bool hudShown_ = true;
  bool armed_ = false;
  TimerHandle hudTimer_;
  TimerHandle pipRelease_;

  CallVideoLayer* big_ = nullptr;
  ZkAvatar* face_ = nullptr;
  double faceRadius_ = 0;
  QString faceFor_;
  CallTextLayer* text_ = nullptr;
  CallPip* pipView_ = nullptr;
  CallShadow* pipShadow_ = nullptr;
  QVariantAnimation* glide_ = nullptr;
  CallIconButton* foldButton_ = nullptr;
  CallPermissionBar* bar_ = nullptr;
  QList<CallRoundButton*> buttons_;
  QList<call_screen_rules::Control> shownControls_;
  QRectF noticeBox_;
  QRectF faceBox_;
  double columnTop_ = 0;
  bool panelShown_ = false;
  bool barWanted_ = false;
  bool captionSet_ = false;
  Fade hud_;
  Fade caption_;
  AliveGuard alive_;
};
