#pragma once

#include <cstdint>
#include <functional>

#include <QString>

#include <qcoro/qcorotask.h>

#include "core/platform_bridge_media.h"

class NativeChannels;

namespace call_native {

// The capture permissions as the host reports them: "granted", "denied",
// "restricted" or "undetermined".
struct MediaStatus {
  bool active = true;
  QString cam = QStringLiteral("undetermined");
  QString mic = QStringLiteral("undetermined");

  bool operator==(const MediaStatus&) const = default;
};

// (method, the argument's text form or "").
using EventHandler = std::function<void(const QString& method, const QString& argument)>;

}  // namespace call_native

// The application's side of "pavlor/call": ringing, call cues, the call
// notices, capture-device permissions, the audio route and keeping the
// display awake, and the host's call events. Nothing here raises to its
// caller: a host that lacks a method, fails or answers something else
// gives each operation's plain fallback, and so does no channels at all.
class CallNative {
 public:
  // `channels` (none: no host) outlive this.
  explicit CallNative(NativeChannels* channels);
  CallNative(const CallNative&) = delete;
  CallNative& operator=(const CallNative&) = delete;
  ~CallNative();

  // The host's media channel of the same ends (alerts, sounds, keep-alive);
  // none without ends.
  platform_bridge_io::HostMedia media() const;

  // ---- the ringtone (one for every account)

  // Remembers `name` (as one of the ringtones) as the ringtone and hands it
  // to the host; the host's answer, or its failure, is not waited for.
  void setRingtone(const QString& name);
  // The ringtone remembered last; "ring_atria" until one is set.
  QString ringtone() const { return ringtone_; }

  // ---- calls to the host

  void keepAwake(bool on);
  void ended();
  void connected();
  // The host's "hangup" or "connect" cue; a plain message sound when the
  // host cannot play it.
  void playCue(const QString& name);
  void setProximity(bool on);
  void setSpeaker(bool on);
  // Rings with the ringtone; a host that cannot ring plays it once instead.
  void ringStart(bool outgoing);
  void ringStop();
  void showOutgoing(const QString& callID, const QString& face, const QString& name, bool video);
  void showIncoming(const QString& callID, const QString& face, const QString& name, bool video);
  void openSettings(const QString& what = QString());

  // Whether the microphone (and for video the camera) may be used; false
  // whenever the host does not say yes.
  QCoro::Task<bool> requestMedia(bool video);
  QCoro::Task<call_native::MediaStatus> mediaStatus();

  // ---- events from the host

  // Takes the host's call events from now on; later calls do nothing. Events
  // are answered at once, and held while no session is bound.
  void listen();
  // Binds `handler` and hands it, in order, the events held so far. Answers
  // the binding's ticket for `unbindAction`.
  std::uint64_t bindAction(call_native::EventHandler handler);
  // Unbinds only while the binding of `ticket` is still the bound one, so an
  // older session going does not unbind a newer one.
  void unbindAction(std::uint64_t ticket);

 private:
  void dispatch(const QString& method, const QString& argument);

  NativeChannels* channels_;
  QString ringtone_ = QStringLiteral("ring_atria");
  call_native::EventHandler bound_;
  std::uint64_t boundTicket_ = 0;
  std::uint64_t lastTicket_ = 0;
};
