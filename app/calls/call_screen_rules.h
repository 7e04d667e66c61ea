#pragma once

#include <QList>
#include <QPointF>
#include <QRgb>
#include <QSizeF>
#include <QString>

#include "calls/call_session.h"

// The call screens' texts, buttons and geometry, free of widgets.
namespace call_screen_rules {

// The call screen's status line.
QString status(const CallFields& f);
// The floating voice chip's status text.
QString chipStatus(const CallFields& f);

QRgb linkColour(CallLink link);

enum class Glyph {
  mic, micOff, videoCam, videoOff, callEnd, call, volumeUp, ear, cameraSwitch, signal3, signal2, signal1, signalOff,
  devices, down
};
Glyph linkGlyph(CallLink link);

enum class Action { reject, answer, hangup, toggleMic, toggleSpeaker, toggleCam, flipCam };
struct Control {
  QString label;
  Glyph glyph;
  QRgb colour;
  Action action;
  bool operator==(const Control&) const = default;
};
// The controls of the call's phase, left to right.
QList<Control> controls(const CallFields& f);

struct Hint {
  double gap;
  QString text;
  QRgb colour;
  Glyph glyph;
  bool operator==(const Hint&) const = default;
};
// The mute hints under the status, in order.
QList<Hint> micHints(const CallFields& f);

// The margins of a window the screens keep clear of.
struct Frame {
  QSizeF size;
  double top = 0;     // safe-area inset
  double bottom = 0;  // safe-area inset
};

inline constexpr double kPipW = 120;
inline constexpr double kPipH = 180;
// The small window inside the screen.
QPointF clampPip(QPointF pip, const Frame& frame);
// Clamped, then to the nearer side; the right one at exactly the middle.
QPointF snapPip(QPointF pip, const Frame& frame);

// The float's size: the video card in a live video call, else the chip.
QSizeF floatSize(const CallFields& f);
QPointF clampFloat(QPointF at, QSizeF size, const Frame& frame);
// Where a let-go float slides: clamped, then to the nearer side edge.
QPointF snapFloat(QPointF at, QSizeF size, const Frame& frame);

}  // namespace call_screen_rules
