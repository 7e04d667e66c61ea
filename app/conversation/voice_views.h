#pragma once

#include <functional>

#include <QPointer>

#include "core/clock.h"
#include "kit/zk_style_views.h"

class QVariantAnimation;
class VoicePlayback;

// Stands in for the composer while a recorded clip waits: discard, listen
// in the pill, send.
class VoiceDraftBar : public ZkWidget {
  Q_OBJECT

 public:
  VoiceDraftBar(int seconds, VoicePlayback* playback, std::function<void()> onPlay, std::function<void()> onDiscard,
                std::function<void()> onSend, QWidget* parent = nullptr);
  bool playing() const;
  double progress() const;
  // The chip's length, "m:ss".
  QString lengthText() const;
  enum class Part { discard, pill, send };
  QRectF partRect(Part part) const;
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent*) override;
  void mouseReleaseEvent(QMouseEvent*) override;

 private:
  int seconds_;
  QPointer<VoicePlayback> playback_;
  std::function<void()> onPlay_, onDiscard_, onSend_;
  QVariantAnimation* phase_ = nullptr;
};

// Stands in for the composer's field while the record button is held: its
// own count of seconds, and the hint of the 600-second limit.
class RecordingBanner : public ZkWidget {
  Q_OBJECT

 public:
  explicit RecordingBanner(TimerSource& timers = systemClock(), QWidget* parent = nullptr);
  qint64 elapsed() const { return elapsed_; }
  QString lineText() const;
  QString hintText() const;
  bool hintRed() const;
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  qint64 elapsed_ = 0;
  TimerHandle tick_;
  QVariantAnimation* pulse_ = nullptr;
};

// The expanding red rings behind the record button while recording.
class MicWaves : public ZkWidget {
  Q_OBJECT

 public:
  explicit MicWaves(QWidget* parent = nullptr);
  double pulse() const { return pulse_; }
  void setPulse(double pulse);
  QSize sizeHint() const override;
  static void paintRings(QPainter& p, QPointF centre, double pulse);

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  double pulse_ = 0;
  QVariantAnimation* anim_ = nullptr;
};
