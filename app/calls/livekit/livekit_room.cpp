/*
 * Keeps a room's participants and publications in step with the server's signal messages and moves
 * media over two connections, one sending and one receiving. connect() waits for onJoined() or
 * onFailed(), publishes the enabled tracks and then builds the sending connection for them.
 * onMessage() routes the server's other messages: confirmations wake a waiting publish(), offers
 * reach the receiving side, and participant updates become events. A stream can come before the
 * update that names its track, so it waits in _arrived or _arrivedAudio. Coroutines may outlive
 * the room, so they check for it after a wait before they touch members.
 */
#include "calls/livekit/livekit_room.h"

#include "core/with_timeout.h"

using room::ConnectionState;
using room::Participant;
using room::Publication;
using room::Quality;
using room::RoomError;
using room::TrackKind;
using room::TrackSource;

namespace {

Quality qualityOf(livekit::ConnectionQuality quality) {
  switch (quality) {
    case livekit::POOR: return Quality::Poor;
    case livekit::GOOD: return Quality::Good;
    case livekit::EXCELLENT: return Quality::Excellent;
    case livekit::LOST: return Quality::Lost;
    default: return Quality::Unknown;
  }
}

TrackSource sourceOf(livekit::TrackSource source) {
  switch (source) {
    case livekit::CAMERA: return TrackSource::Camera;
    case livekit::MICROPHONE: return TrackSource::Microphone;
    default: return TrackSource::Unknown;
  }
}

QString text(const std::string& s) { return QString::fromStdString(s); }

Publication publicationOf(const livekit::TrackInfo& info) {
  Publication p;
  p.sid = text(info.sid());
  p.name = text(info.name());
  // Anything that is not video counts as audio here, so callers must keep other track types out,
  // as participantOf() does.
  p.kind = info.type() == livekit::VIDEO ? TrackKind::Video : TrackKind::Audio;
  p.source = sourceOf(info.source());
  p.muted = info.muted();
  return p;
}

QHash<QString, QString> attributesOf(const livekit::ParticipantInfo& info) {
  QHash<QString, QString> out;
  for (const auto& [key, value] : info.attributes()) out.insert(text(key), text(value));
  return out;
}

// Builds a fresh participant from the server's record alone. Quality, subscription and frames are
// not in it, so applyParticipant() has to carry those over from the old entry.
Participant participantOf(const livekit::ParticipantInfo& info) {
  Participant p;
  p.sid = text(info.sid());
  p.identity = text(info.identity());
  p.name = text(info.name());
  p.attributes = attributesOf(info);
  for (const auto& track : info.tracks()) {
    if (track.type() == livekit::AUDIO || track.type() == livekit::VIDEO) p.publications << publicationOf(track);
  }
  return p;
}

QList<room::IceServer> iceServersOf(const livekit::JoinResponse& join) {
  QList<room::IceServer> out;
  for (const auto& server : join.ice_servers()) {
    room::IceServer s;
    for (const auto& url : server.urls()) s.urls << text(url);
    s.username = text(server.username());
    s.credential = text(server.credential());
    out << s;
  }
  return out;
}

}  // namespace

LivekitRoom::LivekitRoom(NetLine line, std::optional<Media> media, QObject* parent)
    : room::RoomClient(parent), _line(line), _timers(line.timers()), _media(std::move(media)) {}

LivekitRoom::~LivekitRoom() {
  // A connect or a publish still waiting ends with an error; its
  // coroutine resumes from the event loop and finds the room gone.
  failPending(QStringLiteral("the room was disposed"));
  // The signal client is told to leave but not handed to dropSignal(): the unique_ptr destroys it
  // together with the room.
  if (_signal) _signal->leave();
}

std::optional<Participant> LivekitRoom::remoteParticipant(const QString& sid) const {
  for (const auto& p : _remotes) {
    if (p.sid == sid) return p;
  }
  return std::nullopt;
}

QCoro::Task<void> LivekitRoom::connect(QString url, QString token, room::ConnectOptions options,
                                       room::InitialTracks tracks) {
  // Both must be clear: onFailed(), onDisconnected() and disconnect() reset the state and drop the
  // client, so a new connect can follow any of them.
  if (_state != ConnectionState::Disconnected || _signal) throw RoomError("the room is already connected");
  // The room may be destroyed while this coroutine waits. The QPointer then turns null, and
  // members may be used after a co_await only once it has been checked.
  QPointer self(this);
  _state = ConnectionState::Connecting;
  _iceOverride = options.iceServers;
  _signal = std::make_unique<SignalClient>(_line);
  QObject::connect(_signal.get(), &SignalClient::joined, this, &LivekitRoom::onJoined);
  QObject::connect(_signal.get(), &SignalClient::failed, this, &LivekitRoom::onFailed);
  QObject::connect(_signal.get(), &SignalClient::message, this, &LivekitRoom::onMessage);
  QObject::connect(_signal.get(), &SignalClient::disconnected, this, &LivekitRoom::onDisconnected);
  // The outcome is shared between this coroutine and _joining, and is stored before open() so that
  // a result finds it however early it comes. The waiter takes the local reference, while
  // onJoined(), onFailed() or failPending() settles it through the member.
  auto joining = std::make_shared<async_detail::Outcome<void>>();
  _joining = joining;
  _signal->open(url, token, options.autoSubscribe);
  co_await async_detail::OutcomeWaiter<void, true>(std::move(joining));
  if (!self) throw RoomError("the room was disposed");

  // A disabled track is not published: turning it on later publishes it.
  if (tracks.microphone && tracks.microphoneEnabled) {
    co_await publish(TrackKind::Audio, TrackSource::Microphone, false);
    if (!self) throw RoomError("the room was disposed");
  }
  if (tracks.camera && tracks.cameraEnabled) {
    // A track of another type, or none, casts to null, and a camera is then opened here if the
    // room has media.
    _camera = std::dynamic_pointer_cast<GstCameraTrack>(tracks.cameraTrack);
    if (!_camera && _media) {
      // No camera is no reason to fail the call: it goes on without video.
      try {
        auto opened = co_await GstCameraTrack::open(_media->sources, room::CaptureSettings{});
        if (!self) throw RoomError("the room was disposed");
        _camera = std::move(opened);
      } catch (const RoomError&) {
        // The disposal error thrown just above lands in this handler too. It must go on out, since
        // the code below would use a destroyed room; with the room still there, the error only
        // means no video.
        if (!self) throw;
      }
    }
    // Without media the track is still announced, as signalling alone. With media but no camera
    // nothing is published, and setCamera() can do it later.
    if (_camera || !_media) {
      co_await publish(TrackKind::Video, TrackSource::Camera, false);
      if (!self) throw RoomError("the room was disposed");
    }
  }
  // This comes after both publishes, so _published already holds every confirmed track when the
  // connection is built.
  startPublishing();
}

// The tracks the server confirmed while connecting go out in one offer.
void LivekitRoom::startPublishing() {
  // With nothing published no connection is made; the first later track reaches this point again
  // through sendMedia(). An existing publisher is kept, so tracks are not added to it twice.
  if (!_media || _published.isEmpty() || _publisher) return;
  _publisher = std::make_unique<GstPublisher>(_iceServers, _media->sources, _media->loopbackOnly);
  // The handlers are connected before start() and addTrack(), so that no offer or candidate is
  // emitted with nobody listening. They test _signal because the signal client can be dropped
  // while the publisher still exists.
  QObject::connect(_publisher.get(), &GstPublisher::offerReady, this, [this](const QString& sdp) {
    livekit::SignalRequest request;
    request.mutable_offer()->set_type("offer");
    request.mutable_offer()->set_sdp(sdp.toStdString());
    if (_signal) _signal->send(request);
  });
  QObject::connect(_publisher.get(), &GstPublisher::localCandidate, this, [this](const QString& init) {
    livekit::SignalRequest request;
    request.mutable_trickle()->set_candidateinit(init.toStdString());
    request.mutable_trickle()->set_target(livekit::PUBLISHER);
    if (_signal) _signal->send(request);
  });
  _publisher->start();
  for (const auto& track : std::as_const(_published)) _publisher->addTrack(track);
  feedCamera();
}

// A track published after the connect joins the publishing connection,
// which offers again.
void LivekitRoom::sendMedia(const GstPublisher::Track& track) {
  if (!_media) return;
  if (!_publisher) {
    // publish() has already put this track in _published, and startPublishing() adds that whole
    // list, so adding the track here as well would double it.
    startPublishing();
    return;
  }
  _publisher->addTrack(track);
  feedCamera();
}

// Brings the publisher and the local publication in line with _camera. A null _camera is passed on
// as well, which is how setCamera() detaches a camera before stopping it.
void LivekitRoom::feedCamera() {
  if (!_publisher) return;
  for (const auto& track : std::as_const(_published)) {
    if (track.kind == TrackKind::Video) _publisher->setCamera(track.cid, _camera.get());
  }
  if (Publication* camera = localPublication(TrackSource::Camera)) camera->track = _camera;
}

// Announces a track and waits for the server to confirm it. Only the signalling happens here; the
// caller hands the track to the media side afterwards, through startPublishing() or sendMedia().
QCoro::Task<QString> LivekitRoom::publish(TrackKind kind, TrackSource source, bool muted) {
  QPointer self(this);
  // The counter goes up first, so the ids run TC_1, TC_2 and so on. The server's confirmation
  // carries the id back, and onMessage() finds the waiting outcome by it.
  const QString cid = QStringLiteral("TC_%1").arg(++_nextCid);
  livekit::SignalRequest request;
  auto* add = request.mutable_add_track();
  add->set_cid(cid.toStdString());
  add->set_type(kind == TrackKind::Video ? livekit::VIDEO : livekit::AUDIO);
  add->set_source(source == TrackSource::Camera ? livekit::CAMERA : livekit::MICROPHONE);
  add->set_name(source == TrackSource::Camera ? "camera" : "microphone");
  add->set_muted(muted);
  if (kind == TrackKind::Video) {
    const room::CaptureSettings capture = _camera ? _camera->settings() : room::CaptureSettings{};
    add->set_width(static_cast<uint32_t>(capture.width));
    add->set_height(static_cast<uint32_t>(capture.height));
  }
  auto published = std::make_shared<Published>();
  // Registered before the send, so a confirmation cannot come in ahead of its entry. If the send
  // fails, the entry is taken out again.
  _publishing.insert(cid, published);
  if (!_signal || !_signal->send(request)) {
    _publishing.remove(cid);
    throw RoomError("the room is not connected");
  }
  livekit::TrackInfo info;
  try {
    auto confirmed = async_detail::awaitOutcome<livekit::TrackInfo, true>(published);
    auto bounded = withTimeout(std::move(confirmed), kPublishWait, _timers);
    info = co_await std::move(bounded);
  } catch (const TimeoutError&) {
    // With the entry gone, a confirmation that comes after the limit finds no waiter and is
    // ignored.
    if (self) _publishing.remove(cid);
    throw RoomError("the room server did not confirm the track");
  }
  if (!self) throw RoomError("the room was disposed");
  Publication p = publicationOf(info);
  // The requested mute state wins over the one in the confirmation. A local track counts as
  // subscribed from the start, as no stream has to arrive for it.
  p.muted = muted;
  p.subscribed = true;
  if (kind == TrackKind::Video) p.track = _camera;
  _local.publications << p;
  _published << GstPublisher::Track{cid, kind};
  emit localTrackPublished(p.sid);
  co_return cid;
}

QCoro::Task<void> LivekitRoom::setMicrophoneEnabled(bool on) { return setMicrophone(on); }

QCoro::Task<void> LivekitRoom::setCameraEnabled(bool on, room::CaptureSettings settings) {
  return setCamera(on, std::move(settings));
}

QCoro::Task<void> LivekitRoom::setMicrophone(bool on) {
  if (_state != ConnectionState::Connected) throw RoomError("the room is not connected");
  QPointer self(this);
  Publication* existing = localPublication(TrackSource::Microphone);
  if (!existing) {
    // Turning off a microphone that was never published needs no message.
    if (!on) co_return;
    const QString cid = co_await publish(TrackKind::Audio, TrackSource::Microphone, false);
    if (self) sendMedia({cid, TrackKind::Audio});
    co_return;
  }
  // Equal means nothing to change: with on true and muted false, both sides are false and the call
  // ends here.
  if (existing->muted == !on) co_return;
  if (!sendMute(existing->sid, !on)) throw RoomError("the room is not connected");
  if (_publisher) _publisher->setMuted(TrackKind::Audio, !on);
}

// Off mutes the publication and lets the camera go; on opens a camera
// again (or for the first time, publishing it).
QCoro::Task<void> LivekitRoom::setCamera(bool on, room::CaptureSettings settings) {
  if (_state != ConnectionState::Connected) throw RoomError("the room is not connected");
  QPointer self(this);
  Publication* existing = localPublication(TrackSource::Camera);
  if (!on) {
    if (!existing || existing->muted) co_return;
    if (!sendMute(existing->sid, true)) throw RoomError("the room is not connected");
    existing->track = nullptr;
    if (_publisher) _publisher->setMuted(TrackKind::Video, true);
    // _camera is emptied before feedCamera() so that the publisher lets go of the camera first.
    // The local pointer keeps it alive until stop() has finished, and no member is touched after
    // that wait.
    const auto camera = std::exchange(_camera, nullptr);
    feedCamera();
    if (camera) co_await camera->stop();
    co_return;
  }
  if (existing && !existing->muted) co_return;
  if (_media && !_camera) {
    auto opened = co_await GstCameraTrack::open(_media->sources, std::move(settings));
    if (!self) throw RoomError("the room was disposed");
    // The connection can end while the camera opens. Throwing here leaves _camera unset, and the
    // newly opened camera is released with the local pointer.
    if (_state != ConnectionState::Connected) throw RoomError("the room is not connected");
    _camera = std::move(opened);
  }
  // The list of publications may have changed during the wait, which would leave the earlier
  // pointer dangling, so it is looked up again.
  existing = localPublication(TrackSource::Camera);
  if (!existing) {
    QString cid;
    try {
      cid = co_await publish(TrackKind::Video, TrackSource::Camera, false);
    } catch (const RoomError&) {
      // The camera opened for nothing: it goes.
      if (self) _camera.reset();
      throw;
    }
    if (self) sendMedia({cid, TrackKind::Video});
    co_return;
  }
  if (!sendMute(existing->sid, false)) throw RoomError("the room is not connected");
  if (_publisher) _publisher->setMuted(TrackKind::Video, false);
  feedCamera();
}

// The local state changes only once the send has succeeded, so a false result means that nothing
// was altered.
bool LivekitRoom::sendMute(const QString& trackSid, bool muted) {
  livekit::SignalRequest request;
  request.mutable_mute()->set_sid(trackSid.toStdString());
  request.mutable_mute()->set_muted(muted);
  if (!_signal || !_signal->send(request)) return false;
  applyLocalMute(trackSid, muted);
  return true;
}

// Sends the change and returns without waiting for the server. _local.attributes stays as it is
// until a participant update brings the new values to applyParticipant().
QCoro::Task<void> LivekitRoom::setAttributes(QHash<QString, QString> attributes) {
  if (_state != ConnectionState::Connected) throw RoomError("the room is not connected");
  livekit::SignalRequest request;
  auto* update = request.mutable_update_metadata();
  for (auto it = attributes.cbegin(); it != attributes.cend(); ++it) {
    (*update->mutable_attributes())[it.key().toStdString()] = it.value().toStdString();
  }
  if (!_signal || !_signal->send(request)) throw RoomError("the room is not connected");
  co_return;
}

void LivekitRoom::subscribe(const QString& participantSid, const QString& trackSid, bool on) {
  if (_state != ConnectionState::Connected || !_signal) return;
  livekit::SignalRequest request;
  auto* update = request.mutable_subscription();
  update->add_track_sids(trackSid.toStdString());
  update->set_subscribe(on);
  // The track is named twice in the request, in the flat list above and here under its
  // participant.
  auto* tracks = update->add_participant_tracks();
  tracks->set_participant_sid(participantSid.toStdString());
  tracks->add_track_sids(trackSid.toStdString());
  _signal->send(request);
}

QList<room::VideoInput> LivekitRoom::videoInputs() const {
  return GstCameras(_media ? _media->sources : MediaSources{}).videoInputs();
}

QCoro::Task<void> LivekitRoom::disconnect() {
  // Waiting calls are failed first, so a connect or publish in progress ends with this reason
  // instead of waiting on a dropped connection.
  failPending(QStringLiteral("the room was left"));
  if (_signal) {
    _signal->leave();
    dropSignal();
  }
  _publisher.reset();
  _subscriber.reset();
  _camera.reset();
  for (auto& p : _local.publications) p.track = nullptr;
  _state = ConnectionState::Disconnected;
  _remotes.clear();
  co_return;
}

void LivekitRoom::onJoined(const livekit::JoinResponse& join) {
  _local = participantOf(join.participant());
  _remotes.clear();
  for (const auto& other : join.other_participants()) {
    // The local participant is skipped if the server lists it among the others, and so is an entry
    // without a sid, which no later update could match.
    if (other.sid().empty() || other.sid() == join.participant().sid()) continue;
    _remotes << participantOf(other);
  }
  // The optional tells an empty override from none: an empty list given to connect() still
  // replaces the server's list.
  _iceServers = _iceOverride ? *_iceOverride : iceServersOf(join);
  _state = ConnectionState::Connected;
  // Settled last, so connect() resumes with participants, ICE servers and state in place. The
  // exchange empties _joining, so a later failPending() cannot settle it again.
  if (auto joining = std::exchange(_joining, nullptr)) joining->succeed();
}

void LivekitRoom::onFailed(const QString& error) {
  _state = ConnectionState::Disconnected;
  dropSignal();
  if (auto joining = std::exchange(_joining, nullptr)) {
    joining->fail(std::make_exception_ptr(RoomError(error.toStdString())));
  }
}

// Media and waiting calls are cleared away before the signal goes out, so its handlers see a room
// that is already disconnected.
void LivekitRoom::onDisconnected(const QString& reason) {
  _state = ConnectionState::Disconnected;
  dropSignal();
  _publisher.reset();
  _subscriber.reset();
  failPending(reason);
  emit disconnected(reason);
}

// _signal is null as soon as this returns, although the object lives on until the event loop
// deletes it. Senders that test _signal stop at once.
void LivekitRoom::dropSignal() {
  // Called from the signal client's own emissions: it goes once they end.
  if (_signal) _signal.release()->deleteLater();
}

void LivekitRoom::failPending(const QString& reason) {
  const auto error = std::make_exception_ptr(RoomError(reason.toStdString()));
  if (auto joining = std::exchange(_joining, nullptr)) joining->fail(error);
  // The map is moved out before the loop, so a change to _publishing in the meantime cannot upset
  // the iteration.
  const auto publishing = std::exchange(_publishing, {});
  for (const auto& pending : publishing) pending->fail(error);
}

void LivekitRoom::onMessage(const livekit::SignalResponse& response) {
  switch (response.message_case()) {
    case livekit::SignalResponse::kUpdate:
      for (const auto& info : response.update().participants()) applyParticipant(info);
      break;
    case livekit::SignalResponse::kTrackPublished: {
      // take() removes the entry, so a repeated or unknown cid gives null and is ignored. A
      // confirmation without a track sid settles nothing, and that publish() ends at its time
      // limit.
      const auto pending = _publishing.take(text(response.track_published().cid()));
      if (pending && !response.track_published().track().sid().empty()) pending->succeed(response.track_published().track());
      break;
    }
    case livekit::SignalResponse::kTrackUnpublished: {
      const QString sid = text(response.track_unpublished().track_sid());
      _local.publications.removeIf([&](const Publication& p) { return p.sid == sid; });
      break;
    }
    case livekit::SignalResponse::kMute:
      applyLocalMute(text(response.mute().sid()), response.mute().muted());
      break;
    case livekit::SignalResponse::kConnectionQuality:
      applyQuality(response.connection_quality());
      break;
    case livekit::SignalResponse::kAnswer:
      if (_publisher) _publisher->applyAnswer(text(response.answer().sdp()));
      break;
    case livekit::SignalResponse::kTrickle:
      // The two connections negotiate separately, so the target decides which one a candidate
      // belongs to.
      if (_publisher && response.trickle().target() == livekit::PUBLISHER) {
        _publisher->addRemoteCandidate(text(response.trickle().candidateinit()));
      } else if (_subscriber && response.trickle().target() == livekit::SUBSCRIBER) {
        _subscriber->addRemoteCandidate(text(response.trickle().candidateinit()));
      }
      break;
    case livekit::SignalResponse::kOffer:
      subscriberOffer(text(response.offer().sdp()));
      break;
    default:
      break;
  }
}

void LivekitRoom::subscriberOffer(const QString& sdp) {
  if (!_media) return;
  // The first offer creates the connection and later ones reuse it. The handlers are attached
  // before applyOffer(), since the answer leaves through them.
  if (!_subscriber) {
    _subscriber = std::make_unique<GstSubscriber>(_iceServers, _media->sources, _media->loopbackOnly);
    QObject::connect(_subscriber.get(), &GstSubscriber::answerReady, this, [this](const QString& answer) {
      livekit::SignalRequest request;
      request.mutable_answer()->set_type("answer");
      request.mutable_answer()->set_sdp(answer.toStdString());
      if (_signal) _signal->send(request);
    });
    QObject::connect(_subscriber.get(), &GstSubscriber::localCandidate, this, [this](const QString& init) {
      livekit::SignalRequest request;
      request.mutable_trickle()->set_candidateinit(init.toStdString());
      request.mutable_trickle()->set_target(livekit::SUBSCRIBER);
      if (_signal) _signal->send(request);
    });
    QObject::connect(_subscriber.get(), &GstSubscriber::trackArrived, this, &LivekitRoom::trackArrived);
  }
  _subscriber->applyOffer(sdp);
}

void LivekitRoom::trackArrived(const QString& participantSid, const QString& trackSid,
                               std::shared_ptr<FrameTrack> track) {
  // The stream is stored first, even when its publication is already known, because
  // attachArrived() picks it up from there. If no publication matches yet, it stays until
  // applyParticipant() calls attachAll(). A null track means audio.
  if (track) {
    _arrived.insert(trackSid, std::move(track));
  } else {
    _arrivedAudio.insert(trackSid);
  }
  for (auto& p : _remotes) {
    if (p.sid != participantSid) continue;
    for (auto& publication : p.publications) {
      if (publication.sid == trackSid && attachArrived(p, publication)) return;
    }
  }
}

// Marks a publication subscribed once its stream is here.
bool LivekitRoom::attachArrived(room::Participant& participant, room::Publication& publication) {
  if (publication.subscribed) return false;
  // Taking the stream out means it is handed over only once. For audio there is no object to pass
  // on, so its sid leaving _arrivedAudio is the whole proof of arrival.
  if (const auto video = _arrived.take(publication.sid)) {
    publication.track = video;
  } else if (!_arrivedAudio.remove(publication.sid)) {
    return false;
  }
  publication.subscribed = true;
  emit trackSubscribed(participant.sid, publication.sid);
  return true;
}

GstSubscriber::AudioStats LivekitRoom::audioStats(const QString& trackSid) const {
  return _subscriber ? _subscriber->audioStats(trackSid) : GstSubscriber::AudioStats{};
}

void LivekitRoom::applyParticipant(const livekit::ParticipantInfo& info) {
  const QString sid = text(info.sid());
  if (sid.isEmpty()) return;
  // My own tracks are not rebuilt from an update: publish(), the mute messages and the unpublish
  // message maintain them.
  if (sid == _local.sid) {
    // The server's word on my own attributes and tracks' mute state.
    _local.attributes = attributesOf(info);
    return;
  }
  const auto found = std::find_if(_remotes.begin(), _remotes.end(), [&](const Participant& p) { return p.sid == sid; });
  if (info.state() == livekit::ParticipantInfo::DISCONNECTED) {
    if (found == _remotes.end()) return;
    // Copied because erase() invalidates the iterator, while the publications are still needed for
    // the events below.
    const Participant gone = *found;
    _remotes.erase(found);
    for (const auto& p : gone.publications) {
      _arrived.remove(p.sid);
      _arrivedAudio.remove(p.sid);
      if (p.subscribed) emit trackUnsubscribed(sid, p.sid);
    }
    emit participantDisconnected(sid);
    return;
  }
  Participant next = participantOf(info);
  if (found == _remotes.end()) {
    _remotes << next;
    emit participantConnected(sid);
    for (const auto& p : next.publications) emit trackPublished(sid, p.sid);
    // Runs after the trackPublished signals, so listeners hear of a track before they hear that it
    // is subscribed.
    attachAll(sid);
    return;
  }
  // A copy, since the entry is overwritten below and the events come from comparing old with new.
  // If muted goes from false to true, for example, trackMuted is emitted.
  const Participant before = *found;
  // What we learned locally (subscription, frames) outlives the update.
  for (auto& p : next.publications) {
    if (const Publication* old = before.publication(p.sid)) {
      p.subscribed = old->subscribed;
      p.track = old->track;
    }
  }
  // Quality comes in its own message, so without this each update would reset it to the default.
  next.quality = before.quality;
  *found = next;
  // The new state is already stored, so a handler that looks the participant up sees the update. A
  // track that vanished is reported only if it had been subscribed.
  for (const auto& old : before.publications) {
    if (!next.publication(old.sid) && old.subscribed) emit trackUnsubscribed(sid, old.sid);
  }
  for (const auto& p : next.publications) {
    const Publication* old = before.publication(p.sid);
    if (!old) {
      emit trackPublished(sid, p.sid);
    } else if (old->muted != p.muted) {
      if (p.muted) {
        emit trackMuted(sid, p.sid);
      } else {
        emit trackUnmuted(sid, p.sid);
      }
    }
  }
  if (before.attributes != next.attributes) emit attributesChanged(sid);
  attachAll(sid);
}

void LivekitRoom::attachAll(const QString& participantSid) {
  // With no stream waiting there is nothing to attach, which spares the search on ordinary
  // updates.
  if (_arrived.isEmpty() && _arrivedAudio.isEmpty()) return;
  for (auto& p : _remotes) {
    if (p.sid != participantSid) continue;
    for (auto& publication : p.publications) attachArrived(p, publication);
    return;
  }
}

void LivekitRoom::applyQuality(const livekit::ConnectionQualityUpdate& update) {
  for (const auto& info : update.updates()) {
    const QString sid = text(info.participant_sid());
    const Quality quality = qualityOf(info.quality());
    Participant* target = nullptr;
    if (sid == _local.sid) {
      target = &_local;
    } else {
      for (auto& p : _remotes) {
        if (p.sid == sid) target = &p;
      }
    }
    // An unknown sid or an unchanged quality is passed over, so listeners hear only real changes.
    if (!target || target->quality == quality) continue;
    target->quality = quality;
    emit connectionQualityChanged(sid, quality);
  }
}

void LivekitRoom::applyLocalMute(const QString& trackSid, bool muted) {
  for (auto& p : _local.publications) {
    if (p.sid == trackSid) p.muted = muted;
  }
}

// Gives the first publication with this source, or null. The pointer leads into the list itself
// and must not be kept across a wait or a change to that list.
Publication* LivekitRoom::localPublication(TrackSource source) {
  for (auto& p : _local.publications) {
    if (p.source == source) return &p;
  }
  return nullptr;
}
