/*
 * Turns a call's fields into what the screens show: status texts, the row of buttons, mute hints,
 * and where the two draggable windows may rest. The phase picks the text or buttons first, and the
 * call's kind and switches refine them. The geometry comes in pairs: a clamp keeps a window inside
 * the margins, and a snap runs the clamp and then moves the window to a side. Nothing is
 * remembered between calls, so a caller asks again after each change of the fields or the window.
 */
#include "calls/call_screen_rules.h"

#include <algorithm>

#include "core/call_signal.h"
#include "kit/l10n.h"

using l10n::L;

namespace call_screen_rules {

namespace {

constexpr QRgb kRed = 0xFFE53935;
constexpr QRgb kGreen = 0xFF3DCC85;
constexpr QRgb kOrange = 0xFFFFB74D;
constexpr QRgb kDarkBlue = 0xFF213049;
constexpr QRgb kBlue = 0xFF1A7FFB;

bool isVideo(const CallFields& f) { return f.kind == QLatin1String("video"); }
QString clock(const CallFields& f) { return CallSessionClock::format(f.elapsed); }

}  // namespace

QString status(const CallFields& f) {
  const bool video = isVideo(f);
  const QString callWord = video ? L(QStringLiteral("视频呼叫")) : L(QStringLiteral("语音呼叫"));
  switch (f.phase) {
    case CallPhase::idle:
      return QString();
    case CallPhase::outgoing:
      return f.peerRinging ? L(QStringLiteral("%s 对方响铃中"), callWord) : L(QStringLiteral("%s 中…"), callWord);
    case CallPhase::incoming:
      return video ? L(QStringLiteral("邀请你视频通话")) : L(QStringLiteral("邀请你语音通话"));
    case CallPhase::connecting:
      return video ? L(QStringLiteral("正在接通视频…")) : L(QStringLiteral("正在接通语音…"));
    case CallPhase::live:
      // The elapsed time is in whole seconds, so the words stand for the first second and the
      // clock takes over from 1.
      if (f.elapsed > 0) return clock(f);
      return video ? L(QStringLiteral("视频通话中")) : L(QStringLiteral("语音通话中"));
    case CallPhase::away:
      // Without a connection time the other device's call is still unanswered, so this is tested
      // before the clock.
      if (!f.connectedAt) return L(QStringLiteral("正在另一台设备呼叫…"));
      if (f.elapsed > 0) return L(QStringLiteral("正在另一台设备通话中  %s"), clock(f));
      return L(QStringLiteral("正在另一台设备通话中"));
  }
  // The switch has no default, which lets a compiler warn when a new phase is left out; this
  // return serves values outside the enumeration.
  return QString();
}

QString chipStatus(const CallFields& f) {
  const QString kindWord = isVideo(f) ? L(QStringLiteral("视频")) : L(QStringLiteral("语音"));
  switch (f.phase) {
    case CallPhase::idle:
      return QString();
    case CallPhase::away:
      if (!f.connectedAt) return L(QStringLiteral("另一台设备呼叫中"));
      if (f.elapsed > 0) return L(QStringLiteral("另一台设备 %s"), clock(f));
      return L(QStringLiteral("另一台设备通话中"));
    case CallPhase::live:
      return f.elapsed > 0 ? clock(f) : L(QStringLiteral("%s通话中"), kindWord);
    case CallPhase::incoming:
      return L(QStringLiteral("%s来电"), kindWord);
    case CallPhase::outgoing:
    case CallPhase::connecting:
      return L(QStringLiteral("%s呼叫中"), kindWord);
  }
  return QString();
}

QRgb linkColour(CallLink link) {
  switch (link) {
    case CallLink::strong:
      return kGreen;
    case CallLink::weak:
      return 0xFFF5A623;
    case CallLink::worse:
      return kRed;
    case CallLink::dead:
      return 0xFF90A4AE;
  }
  return 0xFF90A4AE;
}

Glyph linkGlyph(CallLink link) {
  switch (link) {
    case CallLink::strong:
      return Glyph::signal3;
    case CallLink::weak:
      return Glyph::signal2;
    case CallLink::worse:
      return Glyph::signal1;
    case CallLink::dead:
      return Glyph::signalOff;
  }
  return Glyph::signalOff;
}

QList<Control> controls(const CallFields& f) {
  const Control hangup{L(QStringLiteral("挂断")), Glyph::callEnd, kRed, Action::hangup};
  switch (f.phase) {
    case CallPhase::idle:
      return {};
    case CallPhase::incoming:
      return {{L(QStringLiteral("拒绝")), Glyph::callEnd, kRed, Action::reject},
              {L(QStringLiteral("接听")), Glyph::call, kGreen, Action::answer}};
    case CallPhase::outgoing:
    case CallPhase::connecting:
      return {{L(QStringLiteral("取消")), Glyph::callEnd, kRed, Action::hangup}};
    case CallPhase::away:
      return {hangup};
    case CallPhase::live:
      break;
  }
  // Only a live call gets this far. The order of appending is the order on screen: three buttons
  // for voice, five for video, with hangup last in both.
  QList<Control> out;
  out << (f.micOn ? Control{L(QStringLiteral("静音")), Glyph::mic, kDarkBlue, Action::toggleMic}
                  : Control{L(QStringLiteral("已静音")), Glyph::micOff, kRed, Action::toggleMic});
  out << (f.speakerOn ? Control{L(QStringLiteral("扩音")), Glyph::volumeUp, kBlue, Action::toggleSpeaker}
                      : Control{L(QStringLiteral("听筒")), Glyph::ear, kDarkBlue, Action::toggleSpeaker});
  if (isVideo(f)) {
    out << (f.camOn ? Control{L(QStringLiteral("关镜头")), Glyph::videoCam, kDarkBlue, Action::toggleCam}
                    : Control{L(QStringLiteral("开镜头")), Glyph::videoOff, kDarkBlue, Action::toggleCam});
    out << Control{L(QStringLiteral("翻转")), Glyph::cameraSwitch, kDarkBlue, Action::flipCam};
  }
  out << hangup;
  return out;
}

QList<Hint> micHints(const CallFields& f) {
  QList<Hint> out;
  if (!f.micOn) out << Hint{10, L(QStringLiteral("已静音")), kRed, Glyph::micOff};
  // A blocked microphone outranks one merely switched off, so the peer's microphone gives one hint
  // at the most.
  if (f.peerMicBlocked) {
    out << Hint{8, L(QStringLiteral("对方没有开启麦克风权限")), kOrange, Glyph::micOff};
  } else if (!f.peerMicOn) {
    out << Hint{8, L(QStringLiteral("对方关闭了麦克风")), kOrange, Glyph::micOff};
  }
  if (f.peerCamBlocked) out << Hint{8, L(QStringLiteral("对方没有开启相机权限")), kOrange, Glyph::videoOff};
  return out;
}

QPointF clampPip(QPointF pip, const Frame& frame) {
  const double W = frame.size.width();
  const double H = frame.size.height();
  const double minY = frame.top + 48;
  // std::clamp needs its lower bound not above the upper one, hence the max. With height 640, top
  // 24 and bottom 0 the range is 72 to 372; with height 300 the upper bound would be 32, so it is
  // raised to 72 and the window is pinned there.
  const double maxY = std::max(minY, H - kPipH - frame.bottom - 88);
  const double maxX = std::max(12.0, W - kPipW - 12);
  return {std::clamp(pip.x(), 12.0, maxX), std::clamp(pip.y(), minY, maxY)};
}

QPointF snapPip(QPointF pip, const Frame& frame) {
  const QPointF at = clampPip(pip, frame);
  const double W = frame.size.width();
  // The window's centre decides the side. At width 360, x = 119 has its centre at 179 and goes to
  // 12; x = 120 has it at 180 and goes to 360 - 120 - 12 = 228.
  return {at.x() + kPipW / 2 < W / 2 ? 12.0 : std::max(12.0, W - kPipW - 12), at.y()};
}

QSizeF floatSize(const CallFields& f) {
  // The size grows when a video call goes live, so a position clamped for the chip may not suit
  // the card. At height 640 without insets the lowest y is 570 for the chip but 454 for the card.
  const bool videoFloat = isVideo(f) && f.phase == CallPhase::live;
  return videoFloat ? QSizeF(112, 178) : QSizeF(176, 62);
}

QPointF clampFloat(QPointF at, QSizeF size, const Frame& frame) {
  const double W = frame.size.width();
  const double H = frame.size.height();
  const double minY = frame.top + 8;
  const double maxY = std::max(minY, H - size.height() - frame.bottom - 8);
  // A window too narrow for the float leaves a single x, 8, and the float then runs past the right
  // edge.
  const double maxX = std::max(8.0, W - size.width() - 8);
  return {std::clamp(at.x(), 8.0, maxX), std::clamp(at.y(), minY, maxY)};
}

QPointF snapFloat(QPointF at, QSizeF size, const Frame& frame) {
  const QPointF c = clampFloat(at, size, frame);
  const double W = frame.size.width();
  // For a chip 176 wide in a width of 400, x = 111 goes to 8, while x = 112 puts the centre at
  // exactly 200 and goes to 400 - 176 - 8 = 216.
  return {c.x() + size.width() / 2 < W / 2 ? 8.0 : std::max(8.0, W - size.width() - 8), c.y()};
}

}  // namespace call_screen_rules
