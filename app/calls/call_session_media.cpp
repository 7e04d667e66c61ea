// The media side of the call session: permissions, the room's join and
// events, the link, the controls and the video tracks.
#include "calls/call_session_media.h"

#include <exception>
#include <utility>

#include "calls/call_session.h"
#include "core/with_timeout.h"
#include "kit/l10n.h"

using l10n::L;
using namespace std::chrono_literals;

namespace {

// Covers only the room's connect in joinRoom; fetching the ticket before it and opening a camera
// after it run outside this bound.
constexpr auto kJoinBound = 18s;
constexpr auto kLostGrace = 2s;
// A peer leaving this soon after the call went live is its own reconnect,
// not the end of the call.
constexpr qint64 kPeerLeftGraceMs = 2000;
// A failed attempt n is followed by a pause of n times 500 ms: 500, 1000, then 1500 ms. The third
// pause runs too, just before connect gives up, so the pauses add 3 s in all.
constexpr int kJoinAttempts = 3;

// Both sides of a call must agree on these two keys: shareBlocked writes them with "blocked" or
// "ok", and readPeerBlocked looks for "blocked" under the same names.
const QString kMicAttribute = QStringLiteral("qv_mic");
const QString kCamAttribute = QStringLiteral("qv_cam");

// Any other state text, an empty one included, counts as not granted and so as blocked.
bool granted(const QString& state) { return state == QLatin1String("granted"); }
bool undetermined(const QString& state) { return state == QLatin1String("undetermined"); }

CallQuality qualityOf(room::Quality quality) {
  switch (quality) {
    case room::Quality::Lost: return CallQuality::lost;
    case room::Quality::Poor: return CallQuality::poor;
    case room::Quality::Good: return CallQuality::good;
    case room::Quality::Excellent: return CallQuality::excellent;
    default: return CallQuality::unknown;
  }
}

// A higher rank is a worse quality. The 0 of unknown is a marker, not the best score, so worse()
// must test for it before it compares.
int rank(CallQuality quality) {
  switch (quality) {
    case CallQuality::excellent: return 1;
    case CallQuality::good: return 2;
    case CallQuality::poor: return 3;
    case CallQuality::lost: return 4;
    default: return 0;
  }
}

bool isRemoteAudio(const room::Publication& publication) { return publication.kind == room::TrackKind::Audio; }

// Gives the first video track that is present and not muted, or null, so a camera muted by its
// owner is not rendered.
std::shared_ptr<room::VideoTrack> shownTrack(const room::Participant& participant) {
  for (const room::Publication& p : participant.publications) {
    if (p.kind == room::TrackKind::Video && p.track && !p.muted) return p.track;
  }
  return nullptr;
}

// Raised by a join whose connect ended without a usable room.
class JoinError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace

namespace call_media {

// For tasks nobody awaits: a QCoro task starts at once and runs on when its handle is dropped, and
// a failure ends here instead of reaching the caller.
QCoro::Task<void> unwatched(QCoro::Task<void> task) {
  try {
    co_await std::move(task);
  } catch (...) {
  }
}

// Takes ownership so that the room lives in this coroutine's frame until the disconnect has
// finished or failed, and is destroyed after that. Null is accepted.
QCoro::Task<void> closeRoom(std::unique_ptr<room::RoomClient> room) {
  if (!room) co_return;
  try {
    co_await room->disconnect();
  } catch (...) {
  }
}

// The shared pointer held in the frame keeps the track alive until stop() is done, even when the
// caller has already let go of it.
QCoro::Task<void> closeCamera(std::shared_ptr<room::LocalCameraTrack> track) {
  if (!track) co_return;
  try {
    co_await track->stop();
  } catch (...) {
  }
}

}  // namespace call_media

// ------------------------------------------------------------ connecting

QCoro::Task<void> CallSession::connect() {
  const OwnerBound live = bound();
  // Keeps a second join from starting: `joining` stays set through all the attempts and falls when
  // joinRoom goes live or when the attempts are used up.
  if (f_.joining || f_.phase == CallPhase::live || f_.ending) co_return;
  f_.joining = true;
  // Raising the generation makes older work stale. Coroutines and room listeners keep the number
  // they started with and stop acting once it differs from the field, so the comparison has to be
  // repeated after each await that a call's end could overtake.
  const int g = ++f_.generation;
  f_.minimized = false;
  f_.phase = CallPhase::connecting;
  f_.notice.clear();
  endNotice_.clear();
  notify();
  co_await live(settleMedia(g));
  // A permission prompt can stay open for long; by the time it is answered the call may be ending
  // or replaced.
  if (f_.generation != g || f_.ending) co_return;
  host_->ringStop();
  QString message = L(QStringLiteral("媒体连不上，请再试一次"));
  for (int attempt = 1; attempt <= kJoinAttempts; ++attempt) {
    if (f_.generation != g || f_.ending) co_return;
    try {
      // A normal return means either that joinRoom has set the live phase itself or that this
      // generation is stale. Both need nothing more here; only an exception leads to another
      // attempt.
      co_await live(joinRoom(g));
      co_return;
    } catch (const OwnerGone&) {
      // Has to come before the catch-all, which would otherwise swallow it and let the loop go on
      // using members of a session that is gone.
      throw;
    } catch (const ChatApiException& e) {
      // The last failure decides the text: an API message from attempt 1 is replaced by the
      // general one if attempt 3 fails in some other way.
      message = e.message;
    } catch (...) {
      message = L(QStringLiteral("媒体连不上，请再试一次"));
    }
    // Stands outside the handlers because C++ does not allow co_await inside a catch block.
    co_await live(timers_.sleep(500ms * attempt));
  }
  if (f_.generation != g || f_.ending) co_return;
  f_.joining = false;
  f_.notice = message;
  // Kept apart from `notice` so that the reason outlasts a clear that runs while the cancel signal
  // is still being sent.
  endNotice_ = message;
  notify();
  co_await live(sendQuietly(QStringLiteral("cancel")));
  co_await live(clear(true));
  // Another call may have begun during the awaits above; only an idle session gets the failure
  // text, so it does not appear on that call.
  if (f_.phase == CallPhase::idle) {
    f_.notice = message;
    notify();
  }
}

// Counts only permissions not yet decided, since a refused one is not asked for again. With the
// microphone granted and the camera undetermined, a voice call misses nothing, a video call does.
bool CallSession::missing(const call_native::MediaStatus& status) const {
  return undetermined(status.mic) || (video() && undetermined(status.cam));
}

// Settles the blocked flags before the join, which reads them to choose its tracks. A refusal does
// not stop the call: it goes on with the microphone or camera marked as blocked.
QCoro::Task<void> CallSession::settleMedia(int generation) {
  const OwnerBound live = bound();
  call_native::MediaStatus status = co_await live(host_->mediaStatus());
  if (f_.generation != generation) co_return;
  if (missing(status)) {
    // The request is made only while the status says active; otherwise an alert calls the user
    // back, and the request itself is left to recheckMedia.
    if (status.active) {
      co_await live(host_->requestMedia(video()));
      status = co_await live(host_->mediaStatus());
      if (f_.generation != generation) co_return;
    } else {
      f_.askLater = true;
      host_->alert(L(QStringLiteral("允许 Pavlor 使用麦克风")),
                   video() ? L(QStringLiteral("点这里打开 Pavlor 并允许使用麦克风和相机，对方才能听到你、看到你。"))
                           : L(QStringLiteral("点这里打开 Pavlor 并允许使用麦克风，对方才能听到你的声音。")));
    }
  }
  // After the alert path the state is still undetermined, so the microphone counts as blocked
  // until recheckMedia finds it granted. In a voice call the camera is not marked blocked,
  // whatever its state.
  f_.micBlocked = !granted(status.mic);
  f_.camBlocked = video() && !granted(status.cam);
  notify();
}

room::CaptureSettings CallSession::captureSettings() const {
  room::CaptureSettings settings;
  settings.position = f_.frontCam ? room::CameraPosition::Front : room::CameraPosition::Back;
  return settings;
}

// One attempt, with three outcomes: it sets the live phase, it returns quietly because the
// generation is stale, or it throws so that connect can try again. The room stays local until it
// is usable, and a failed one is closed before the exception leaves.
QCoro::Task<void> CallSession::joinRoom(int g) {
  const OwnerBound live = bound();
  if (!media_) throw JoinError("no media room client");
  const CallTicket ticket = co_await live(media_->ticket(f_.peerID, f_.room));
  if (f_.generation != g) co_return;
  // Declared in this order, the listener goes before its room whichever
  // way this frame ends.
  std::unique_ptr<room::RoomClient> room = media_->createRoom();
  auto events = std::make_unique<QObject>();
  // Connected before the room is, so that events raised during the connect are not missed.
  listen(*room, *events, g);
  // A copy, since preview_ can change during the awaits; the comparison after the connect tells
  // whether it is still the same track.
  const std::shared_ptr<room::LocalCameraTrack> remembered = preview_;
  const bool camera = video() && !f_.camBlocked;
  std::exception_ptr failure;
  try {
    room::ConnectOptions options;
    options.autoSubscribe = true;
    if (media_->mainland()) options.iceServers = QList<room::IceServer>();
    room::InitialTracks tracks;
    tracks.microphone = true;
    // The microphone track is asked for even when muted or blocked, merely disabled, and can be
    // switched on later with setMicrophoneEnabled.
    tracks.microphoneEnabled = f_.micOn && !f_.micBlocked;
    tracks.camera = camera;
    tracks.cameraTrack = camera ? remembered : nullptr;
    // With a preview running, its track is handed over rather than the camera opened a second
    // time. Without one, the camera is left off here and opened after the connect.
    tracks.cameraEnabled = camera && remembered;
    co_await live(withTimeout(room->connect(ticket.url, ticket.token, options, tracks), kJoinBound, timers_));
    // Thrown, not returned, so that the room passes through the closing below; the generation
    // check there then keeps the exception from connect.
    if (f_.generation != g) throw JoinError("stale");
    // A connect can end without an exception and still leave no connection; that counts as a
    // failed attempt.
    if (room->connectionState() == room::ConnectionState::Disconnected) throw JoinError("disconnected");
    // A failed connect does not get this far, so preview_ still holds the track for the next
    // attempt. A preview that was swapped meanwhile is left alone.
    if (preview_ == remembered) {
      preview_ = nullptr;
      // The room did not take it: nothing shows it any more.
      if (remembered && !camera) call_media::closeCamera(remembered);
    }
    f_.camOn = camera;
    // The connect published no camera, as when there was no preview to hand over, so it is opened
    // now.
    if (camera && room->localParticipant().ofKind(room::TrackKind::Video).isEmpty()) {
      try {
        co_await live(room->setCameraEnabled(true, captureSettings()));
      } catch (const OwnerGone&) {
        throw;
      } catch (...) {
        // The call goes on without my camera.
        if (f_.generation == g) f_.camOn = false;
      }
      if (f_.generation != g) throw JoinError("stale");
    }
    host_->setSpeaker(f_.speakerOn);
  } catch (const OwnerGone&) {
    throw;
  } catch (...) {
    // Held until after the handler, because closing the room needs a co_await.
    failure = std::current_exception();
  }
  if (failure) {
    // The listener must go first: a `disconnected` raised by the closing would otherwise reach
    // dropIfLive in the connecting phase and end the call instead of letting it retry.
    events.reset();
    co_await live(call_media::closeRoom(std::move(room)));
    if (f_.generation == g) std::rethrow_exception(failure);
    co_return;
  }
  // From here on the controls reach the room through room_. Moving the pointers leaves both
  // objects where they are, so the raw pointer held by the listeners stays valid.
  room_ = std::move(room);
  roomEvents_ = std::move(events);
  // A peer already in the room may have muted or reported a block earlier, so the present state is
  // read instead of waiting for the next event.
  readRemoteMics(*room_);
  for (const room::Participant& p : room_->remoteParticipants()) readPeerBlocked(p);
  // Nothing is sent when all is granted, since readPeerBlocked takes an absent attribute as not
  // blocked.
  if (f_.micBlocked || f_.camBlocked) {
    co_await live(shareBlocked());
    if (f_.generation != g) co_return;
  }
  // Read after the await above, so a peer who joined during it is counted.
  const QList<room::Participant> remotes = room_->remoteParticipants();
  f_.peerJoined = !remotes.isEmpty();
  f_.myQuality = qualityOf(room_->localParticipant().quality);
  f_.peerQuality = remotes.isEmpty() ? CallQuality::unknown : qualityOf(remotes.first().quality);
  // Also the start of the grace time in which a leaving peer does not end the call.
  f_.connectedAt = timers_.nowMs();
  f_.elapsed = 0;
  f_.phase = CallPhase::live;
  f_.notice.clear();
  startClock();
  host_->connected();
  host_->playCue(QStringLiteral("connect"));
  f_.joining = false;
  // Needs the live phase set above; earlier it would switch the proximity sensor off.
  syncEar();
  notify();
}

// ------------------------------------------------------------ the room's events

void CallSession::listen(room::RoomClient& room, QObject& events, int g) {
  // A raw pointer is enough, as the connections belong to `events`, which is destroyed before the
  // room.
  room::RoomClient* r = &room;
  const AliveToken alive = alive_.token();
  // An event of an earlier attempt's room, or of an ended call's, is not
  // this call's.
  const auto current = [this, alive, g] { return alive.alive() && !disposed_ && f_.generation == g; };
  using RC = room::RoomClient;
  QObject::connect(r, &RC::disconnected, &events, [this, current](const QString&) {
    if (!current() || f_.ending) return;
    // A room lost while still connecting ends the call as well, without a further attempt.
    if (f_.phase == CallPhase::live || f_.phase == CallPhase::connecting) dropIfLive();
  });
  QObject::connect(r, &RC::trackSubscribed, &events, [this, current, r](const QString& who, const QString& track) {
    if (!current()) return;
    const std::optional<room::Participant> p = r->remoteParticipant(who);
    if (p) {
      // The publication points into the local participant `p`, so it must not be kept beyond this
      // block.
      if (const room::Publication* publication = p->publication(track)) noteRemoteMic(*p, *publication);
    }
    notify();
  });
  // Serves both muting and unmuting: the signal only says which track to look at, and the state is
  // read from the publication.
  const auto muteChanged = [this, current, r](const QString& who, const QString& track) {
    if (!current()) return;
    const std::optional<room::Participant> p = r->remoteParticipant(who);
    if (!p) return;
    if (const room::Publication* publication = p->publication(track)) noteRemoteMic(*p, *publication);
  };
  QObject::connect(r, &RC::trackMuted, &events, muteChanged);
  QObject::connect(r, &RC::trackUnmuted, &events, muteChanged);
  QObject::connect(r, &RC::trackUnsubscribed, &events, [this, current](const QString&, const QString&) {
    if (current()) notify();
  });
  QObject::connect(r, &RC::trackPublished, &events, [this, current, r](const QString& who, const QString& track) {
    if (!current()) return;
    const std::optional<room::Participant> p = r->remoteParticipant(who);
    const room::Publication* publication = p ? p->publication(track) : nullptr;
    // Subscribes by hand to a track that the room's automatic subscription has not taken yet.
    if (publication && !publication->subscribed) r->subscribe(who, track, true);
    notify();
  });
  QObject::connect(r, &RC::localTrackPublished, &events, [this, current](const QString&) {
    if (current()) notify();
  });
  QObject::connect(r, &RC::participantConnected, &events, [this, current](const QString&) {
    if (!current()) return;
    f_.peerJoined = true;
    notify();
  });
  QObject::connect(r, &RC::participantDisconnected, &events, [this, current](const QString&) {
    if (!current() || f_.ending || f_.phase != CallPhase::live || !f_.peerJoined || !f_.connectedAt) return;
    // With connectedAt at 10000, a leave at 11500 is 1500 ms in and is ignored; at 12000 the 2000
    // ms are full and the call ends.
    if (timers_.nowMs() - *f_.connectedAt < kPeerLeftGraceMs) return;
    dropIfLive();
  });
  QObject::connect(r, &RC::attributesChanged, &events, [this, current, r](const QString& who) {
    if (!current()) return;
    if (const std::optional<room::Participant> p = r->remoteParticipant(who)) readPeerBlocked(*p);
  });
  QObject::connect(r, &RC::connectionQualityChanged, &events,
                   [this, current, r](const QString& who, room::Quality quality) {
                     if (!current() || f_.ending) return;
                     // The local side is matched by its sid. A remote participant counts as mine
                     // only if its identity is my user ID; one that cannot be found counts as the
                     // peer.
                     bool mine = who == r->localParticipant().sid;
                     if (!mine) {
                       const std::optional<room::Participant> p = r->remoteParticipant(who);
                       // Another device of mine in the room is my side too.
                       mine = p && p->identity == me();
                     }
                     noteQuality(mine, quality);
                   });
}

// ------------------------------------------------------------ the peer

void CallSession::noteRemoteMic(const room::Participant&, const room::Publication& publication) {
  if (!isRemoteAudio(publication)) return;
  const bool on = !publication.muted;
  // Screens are told only of a real change, so repeated events for the same state cost nothing.
  if (on == f_.peerMicOn) return;
  f_.peerMicOn = on;
  notify();
}

// One muted audio track among all remote participants turns the result off; with no audio track at
// all it stays on. It does not notify, as joinRoom does so once its other fields are set.
void CallSession::readRemoteMics(const room::RoomClient& room) {
  bool on = true;
  for (const room::Participant& p : room.remoteParticipants()) {
    for (const room::Publication& publication : p.publications) {
      if (isRemoteAudio(publication) && publication.muted) on = false;
    }
  }
  f_.peerMicOn = on;
}

void CallSession::readPeerBlocked(const room::Participant& participant) {
  // A key that is not there gives an empty text, which reads as not blocked.
  const bool mic = participant.attributes.value(kMicAttribute) == QLatin1String("blocked");
  const bool cam = participant.attributes.value(kCamAttribute) == QLatin1String("blocked");
  if (mic == f_.peerMicBlocked && cam == f_.peerCamBlocked) return;
  f_.peerMicBlocked = mic;
  f_.peerCamBlocked = cam;
  notify();
}

// Sends both keys each time, so that "ok" replaces an earlier "blocked" once a permission is
// granted.
QCoro::Task<void> CallSession::shareBlocked() {
  const OwnerBound live = bound();
  if (!room_) co_return;
  QHash<QString, QString> attributes;
  attributes.insert(kMicAttribute, f_.micBlocked ? QStringLiteral("blocked") : QStringLiteral("ok"));
  attributes.insert(kCamAttribute, f_.camBlocked ? QStringLiteral("blocked") : QStringLiteral("ok"));
  try {
    co_await live(room_->setAttributes(std::move(attributes)));
  } catch (const OwnerGone&) {
    throw;
  } catch (...) {
    // The peer goes on with what it was told before.
  }
}

// ------------------------------------------------------------ the link

void CallSession::noteQuality(bool mine, room::Quality quality) {
  (mine ? f_.myQuality : f_.peerQuality) = qualityOf(quality);
  notify();
  if (worse(f_.myQuality, f_.peerQuality) == CallQuality::lost) {
    // A running timer is left alone; restarting it on each new report of a lost side would keep
    // putting off the end of the call.
    if (lostTimer_.active()) return;
    lostTimer_ = timers_.singleShot(kLostGrace, [this] {
      // Looks again after the 2 s and drops the call only if a side is still lost. A better report
      // in between also cancels the timer.
      if (worse(f_.myQuality, f_.peerQuality) == CallQuality::lost) dropIfLive();
    });
  } else {
    lostTimer_.cancel();
  }
}

// For good and poor the ranks are 2 and 3, so poor is returned; for unknown and good it is good;
// two unknown sides stay unknown.
CallQuality CallSession::worse(CallQuality a, CallQuality b) {
  if (rank(a) == 0) return b;
  if (rank(b) == 0) return a;
  return rank(b) > rank(a) ? b : a;
}

// One lost side is enough for dead, while worse takes both sides poor: poor with good gives only
// weak. An unknown side lowers nothing, so unknown with good is strong.
CallLink CallSession::link() const {
  const CallQuality mine = f_.myQuality;
  const CallQuality peer = f_.peerQuality;
  if (mine == CallQuality::lost || peer == CallQuality::lost) return CallLink::dead;
  if (mine == CallQuality::poor && peer == CallQuality::poor) return CallLink::worse;
  if (mine == CallQuality::poor || peer == CallQuality::poor) return CallLink::weak;
  return CallLink::strong;
}

QString CallSession::linkLabel(CallLink link) {
  switch (link) {
    case CallLink::weak: return L(QStringLiteral("信号不佳"));
    case CallLink::worse: return L(QStringLiteral("信号很差"));
    case CallLink::dead: return L(QStringLiteral("信号不可用"));
    default: return L(QStringLiteral("信号优"));
  }
}

QString CallSession::linkLabel() const { return linkLabel(link()); }

// ------------------------------------------------------------ controls

QCoro::Task<void> CallSession::toggleMic() {
  const OwnerBound live = bound();
  // While the microphone is blocked, the button looks for the permission again and leaves micOn as
  // it was.
  if (f_.micBlocked) {
    co_await live(recheckMedia());
    co_return;
  }
  f_.micOn = !f_.micOn;
  notify();
  // Not awaited: the button follows at once, and a failure in the room does not turn it back.
  if (room_) call_media::unwatched(room_->setMicrophoneEnabled(f_.micOn));
}

QCoro::Task<void> CallSession::toggleCam() {
  const OwnerBound live = bound();
  if (f_.camBlocked) {
    co_await live(recheckMedia());
    co_return;
  }
  f_.camOn = !f_.camOn;
  // Remembered so that a failure arriving after this call has ended does not change the next
  // call's camera state.
  const int generation = f_.generation;
  if (room_) {
    const bool on = f_.camOn;
    try {
      co_await live(room_->setCameraEnabled(on, room::CaptureSettings()));
    } catch (const OwnerGone&) {
      throw;
    } catch (...) {
      // A camera that did not open is off; one that did not close may
      // still run, but its frames no longer show.
      if (on && f_.generation == generation) f_.camOn = false;
    }
  }
  notify();
}

QCoro::Task<void> CallSession::toggleSpeaker() {
  f_.speakerOn = !f_.speakerOn;
  notify();
  syncEar();
  host_->setSpeaker(f_.speakerOn);
  co_return;
}

void CallSession::syncEar() {
  // Held to the ear only a voice call on the earpiece can be.
  const bool wanted = !video() && f_.phase == CallPhase::live && !f_.speakerOn;
  host_->setProximity(wanted);
  // Cleared together with the sensor, so that switching to the speaker does not leave the call
  // marked as held to the ear.
  if (!wanted && f_.nearEar) {
    f_.nearEar = false;
    notify();
  }
}

void CallSession::openSettings() {
  // The pane of what is missing: the camera's only when the microphone is fine.
  host_->openSettings(f_.camBlocked && !f_.micBlocked ? QStringLiteral("cam") : QStringLiteral("mic"));
}

// Turns the camera by device when a label names the wanted side, otherwise by position. The choice
// is stored first, so it also holds when no camera is running and applies to the next
// captureSettings().
QCoro::Task<void> CallSession::flipCam() {
  const OwnerBound live = bound();
  f_.frontCam = !f_.frontCam;
  notify();
  const bool front = f_.frontCam;
  std::shared_ptr<room::VideoTrack> shown = localVideo();
  if (!shown) shown = preview_;
  const auto track = std::dynamic_pointer_cast<room::LocalCameraTrack>(shown);
  if (!track) co_return;
  const room::CameraPosition position = front ? room::CameraPosition::Front : room::CameraPosition::Back;
  bool failed = false;
  try {
    // Without a room the track can only be the preview, which startPreview makes only when media_
    // exists, so media_ is not null here.
    const QList<room::VideoInput> inputs = room_ ? room_->videoInputs() : media_->cameras().videoInputs();
    QString device;
    for (const room::VideoInput& input : inputs) {
      const QString label = input.label.toLower();
      // The label is already in lower case, so "Rear Camera" matches when flipping to the back;
      // the first match wins.
      const bool side = front ? label.contains(QLatin1String("front")) || label.contains(QLatin1String("user"))
                              : label.contains(QLatin1String("back")) || label.contains(QLatin1String("rear")) ||
                                    label.contains(QLatin1String("environment"));
      if (side) {
        device = input.id;
        break;
      }
    }
    // Desktop cameras rarely name their side: the position is the common way.
    if (!device.isEmpty()) {
      co_await live(track->switchDevice(device));
    } else {
      co_await live(track->setPosition(position));
    }
  } catch (const OwnerGone&) {
    throw;
  } catch (...) {
    failed = true;
  }
  if (!failed) co_return;
  // Looked up again, because the join may have published another track while the switch was
  // failing.
  const auto published = std::dynamic_pointer_cast<room::LocalCameraTrack>(localVideo());
  if (!published) co_return;
  try {
    co_await live(published->setPosition(position));
  } catch (const OwnerGone&) {
    throw;
  } catch (...) {
    // The camera stays where it was.
  }
}

// Only lifts blocks and does not set new ones. It does nothing unless something is blocked and the
// call is connecting or live.
QCoro::Task<void> CallSession::recheckMedia() {
  const OwnerBound live = bound();
  if (!f_.micBlocked && !f_.camBlocked) co_return;
  if (f_.phase != CallPhase::live && f_.phase != CallPhase::connecting) co_return;
  const int generation = f_.generation;
  call_native::MediaStatus status = co_await live(host_->mediaStatus());
  if (f_.generation != generation) co_return;
  if (f_.askLater && status.active && missing(status)) {
    // Lowered before the awaits so that a second recheck, say on another return to the front, does
    // not ask again.
    f_.askLater = false;
    co_await live(host_->requestMedia(video()));
    status = co_await live(host_->mediaStatus());
    if (f_.generation != generation) co_return;
  }
  if (f_.micBlocked && granted(status.mic)) {
    f_.micBlocked = false;
    // A user who muted the microphone stays muted; only the block is lifted.
    if (f_.micOn && room_) {
      try {
        co_await live(room_->setMicrophoneEnabled(true));
      } catch (const OwnerGone&) {
        throw;
      } catch (...) {
      }
      if (f_.generation != generation) co_return;
    }
  }
  if (f_.camBlocked && granted(status.cam)) {
    f_.camBlocked = false;
    // Unlike the microphone, the camera is switched on as soon as it is granted, whatever camOn
    // was before.
    f_.camOn = true;
    if (room_) {
      try {
        co_await live(room_->setCameraEnabled(true, captureSettings()));
      } catch (const OwnerGone&) {
        throw;
      } catch (...) {
        if (f_.generation == generation) f_.camOn = false;
      }
      if (f_.generation != generation) co_return;
    }
  }
  notify();
  // Tells the peer the new state. Before the room exists this does nothing, and joinRoom then
  // reports whatever is still blocked.
  co_await live(shareBlocked());
}

// ------------------------------------------------------------ video

std::shared_ptr<room::VideoTrack> CallSession::localVideo() const {
  // A published track goes before the preview, which is shown only while camOn is set.
  if (room_) {
    if (auto track = shownTrack(room_->localParticipant())) return track;
  }
  if (f_.camOn && preview_) return preview_;
  return nullptr;
}

std::shared_ptr<room::VideoTrack> CallSession::remoteVideo() const {
  if (!room_) return nullptr;
  for (const room::Participant& p : room_->remoteParticipants()) {
    if (auto track = shownTrack(p)) return track;
  }
  return nullptr;
}

QCoro::Task<void> CallSession::startPreview() {
  const OwnerBound live = bound();
  if (!video() || preview_ || !media_) co_return;
  // Opening the camera takes time, and this number shows afterwards whether the same call is still
  // waiting for it.
  const int generation = f_.generation;
  std::shared_ptr<room::LocalCameraTrack> track;
  try {
    track = co_await live(media_->cameras().createCameraTrack(captureSettings()));
  } catch (const OwnerGone&) {
    throw;
  } catch (...) {
    co_return;
  }
  // The call ended, or was answered and joined, while the camera opened:
  // a preview now would run with nothing to stop it.
  if (!track || f_.generation != generation || preview_ || f_.phase == CallPhase::idle) {
    call_media::closeCamera(std::move(track));
    co_return;
  }
  preview_ = std::move(track);
  f_.camOn = true;
  notify();
}

void CallSession::stopPreview() {
  // preview_ is emptied before the closing starts, so nothing renders or hands over a track that
  // is being stopped.
  if (auto track = std::exchange(preview_, nullptr)) call_media::closeCamera(std::move(track));
}
