/*
 * Runs the signalling side of a room server: a plain TCP server takes each connection, checks the
 * token in its HTTP request and hands good ones to a QWebSocketServer for the upgrade. A socket
 * admitted there becomes a Member of a RoomState, and its binary frames arrive as SignalRequest
 * messages that change the member's ParticipantInfo and are told to the room. Offers, answers and
 * candidates pass through to the room's RoomMedia, whose signals come back as responses. Handlers
 * share _rooms, so a member or room may be gone after any call that reaches drop().
 */
#include "rtc/room_server.h"

#include <QDateTime>
#include <QTcpSocket>
#include <QUrl>
#include <QUrlQuery>
#include <QWebSocket>

#include "rtc/room_media.h"

namespace localservice::rtc {

namespace {

// An upgrade request's head; anything longer is no client of ours.
constexpr qsizetype kMaxHead = 16 * 1024;

// Protobuf strings are std::string in UTF-8, so Qt text passes through here before it is stored in
// a message or compared with one.
std::string utf8(const QString& s) { return s.toStdString(); }

// Answers in plain HTTP on a socket that has not been upgraded. The body is encoded first because
// Content-Length counts bytes, not characters: "é" is one character but two bytes.
void replyAndClose(QTcpSocket* socket, int status, const QByteArray& reason, const QString& body) {
  const QByteArray text = body.toUtf8();
  socket->write("HTTP/1.1 " + QByteArray::number(status) + ' ' + reason +
                "\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: " + QByteArray::number(text.size()) +
                "\r\nConnection: close\r\n\r\n" + text);
  // Qt sends what is still in the write buffer before it closes the connection, so the reply is
  // not cut off; abort() would discard it.
  socket->disconnectFromHost();
}

}  // namespace

// Sits behind a unique_ptr in its room's list, so the raw Member* that the socket's handlers
// capture stays valid while the list grows or shrinks. It does not own the socket: whoever takes a
// member out must also close and delete that.
struct RoomServer::Member {
  QWebSocket* socket = nullptr;
  QString room;
  bool canUpdateMetadata = false;
  livekit::ParticipantInfo info;
  livekit::ConnectionQuality quality = livekit::EXCELLENT;
  // The cid of each published track's AddTrackRequest, by its sid.
  QHash<QString, QString> cidBySid;
};

// Held by shared_ptr so that a handler can keep its own copy while drop() takes the room out of
// _rooms. Members and media are destroyed with the last copy.
struct RoomServer::RoomState {
  QString sid;
  QString name;
  std::int64_t createdAt = 0;
  std::vector<std::unique_ptr<Member>> members;
  // From the room's first offer on.
  std::unique_ptr<RoomMedia> media;
};

// _ws never listens itself; it gets its connections from onUpgradeBytes() through
// handleConnection(), which is why the token check can come first. _now starts as the system clock
// and can be replaced through setNowSeconds().
RoomServer::RoomServer(QString apiKey, QByteArray secret, QObject* parent)
    : QObject(parent),
      _apiKey(std::move(apiKey)),
      _secret(std::move(secret)),
      _now([] { return QDateTime::currentSecsSinceEpoch(); }),
      _ws(QStringLiteral("pavlor-rooms"), QWebSocketServer::NonSecureMode) {
  connect(&_tcp, &QTcpServer::newConnection, this, &RoomServer::onConnection);
  connect(&_ws, &QWebSocketServer::newConnection, this, &RoomServer::onWebSocket);
  _qualityTick.setInterval(kQualityIntervalMs);
  connect(&_qualityTick, &QTimer::timeout, this, [this] {
    for (const auto& room : std::as_const(_rooms)) sendQuality(*room);
  });
}

// Disconnecting from this object comes first: abort() can emit disconnected, whose handler would
// call drop() and change the lists while these loops walk them. The sockets are deleted directly,
// not with deleteLater(), so none is left waiting for the event loop.
RoomServer::~RoomServer() {
  for (const auto& room : std::as_const(_rooms)) {
    for (const auto& member : room->members) {
      member->socket->disconnect(this);
      member->socket->abort();
      delete member->socket;
    }
  }
  for (QWebSocket* socket : std::as_const(_held)) {
    socket->disconnect(this);
    socket->abort();
    delete socket;
  }
}

// Quality reports start only once the port is bound. The port is read back from the server because
// an argument of 0 lets the system choose one.
quint16 RoomServer::listen(quint16 port) {
  if (!_tcp.listen(QHostAddress::LocalHost, port)) return 0;
  _qualityTick.start();
  return _tcp.serverPort();
}

// The port is 0 here until listen() has succeeded.
QString RoomServer::url() const { return QStringLiteral("ws://127.0.0.1:%1").arg(_tcp.serverPort()); }

// Counts held sockets and room members. A connection still in its HTTP phase is in neither list
// and is not counted.
int RoomServer::openSockets() const {
  int count = static_cast<int>(_held.size());
  for (const auto& room : _rooms) count += static_cast<int>(room->members.size());
  return count;
}

QStringList RoomServer::participants(const QString& room) const {
  QStringList out;
  if (const auto found = _rooms.value(room)) {
    for (const auto& member : found->members) out << QString::fromStdString(member->info.identity());
  }
  return out;
}

// The two connections have different receivers on purpose. The read handler belongs to this
// object, so socket->disconnect(this) removes it alone, and the deleteLater link stays to free a
// refused socket once it closes.
void RoomServer::onConnection() {
  while (QTcpSocket* socket = _tcp.nextPendingConnection()) {
    connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onUpgradeBytes(socket); });
    connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
  }
}

// The token is checked on the request's head before the websocket server
// sees it, so a refused client gets LiveKit's 401 and its text, and no
// socket.
void RoomServer::onUpgradeBytes(QTcpSocket* socket) {
  // Peeking leaves the bytes in the socket, since the websocket server has to read the same
  // request again for its handshake. A head that arrives in pieces is looked at afresh on each
  // readyRead until the blank line is there.
  const QByteArray head = socket->peek(kMaxHead);
  const qsizetype end = head.indexOf("\r\n\r\n");
  if (end < 0) {
    if (head.size() >= kMaxHead) replyAndClose(socket, 431, "Request Header Fields Too Large", QString());
    return;
  }
  // A request line has three parts, as in "GET /rtc?access_token=abc HTTP/1.1"; the middle one
  // holds the path and the query.
  const QList<QByteArray> requestLine = head.left(head.indexOf("\r\n")).split(' ');
  if (requestLine.size() != 3 || requestLine[0] != "GET") {
    socket->disconnect(this);
    replyAndClose(socket, 400, "Bad Request", QStringLiteral("bad request"));
    return;
  }
  // The request carries only a path and query, so a fixed host is put in front to make a full URL
  // that QUrl can split. The host itself is not used.
  const QUrl target(QStringLiteral("http://127.0.0.1") + QString::fromLatin1(requestLine[1]));
  const QString path = target.path();
  const QByteArray token = QUrlQuery(target).queryItemValue(QStringLiteral("access_token")).toUtf8();
  const TokenCheck check = checkRoomToken(token, _apiKey, _secret, _now());
  // The decision falls in this call, so later bytes must not start the check again, nor may this
  // handler take bytes meant for the websocket.
  socket->disconnect(this);
  // Lets a client ask over plain HTTP why its token is refused. It gives the same verdict as /rtc
  // but does not add to _refused, which counts upgrades only.
  if (path == QLatin1String("/rtc/validate")) {
    if (check.grant) {
      replyAndClose(socket, 200, "OK", QStringLiteral("success"));
    } else {
      replyAndClose(socket, 401, "Unauthorized", check.refusal);
    }
    return;
  }
  if (path != QLatin1String("/rtc")) {
    replyAndClose(socket, 404, "Not Found", QStringLiteral("not found"));
    return;
  }
  if (!check.grant) {
    ++_refused;
    replyAndClose(socket, 401, "Unauthorized", check.refusal);
    return;
  }
  // The websocket that takes the connection over owns it from here.
  QObject::disconnect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
  _ws.handleConnection(socket);
}

void RoomServer::onWebSocket() {
  while (QWebSocket* socket = _ws.nextPendingConnection()) {
    // The upgraded socket brings no grant with it, so the token is read again from its URL and
    // checked again. One that expired between the two checks is turned away here with a websocket
    // close code in place of a 401.
    const QByteArray token = QUrlQuery(socket->requestUrl()).queryItemValue(QStringLiteral("access_token")).toUtf8();
    const TokenCheck check = checkRoomToken(token, _apiKey, _secret, _now());
    if (!check.grant) {
      socket->close(QWebSocketProtocol::CloseCodePolicyViolated, check.refusal);
      socket->deleteLater();
      continue;
    }
    // A held socket is open but belongs to no room, and its messages are not read. Clearing the
    // flag affects later connections only; those already held stay in _held until they disconnect.
    if (_holdJoins) {
      _held << socket;
      connect(socket, &QWebSocket::disconnected, this, [this, socket] {
        _held.removeAll(socket);
        socket->deleteLater();
      });
      continue;
    }
    admit(socket, *check.grant);
  }
}

void RoomServer::admit(QWebSocket* socket, const RoomGrant& grant) {
  std::shared_ptr<RoomState>& room = _rooms[grant.room];
  // A name not seen before has just been given a null entry by operator[]; it is filled in here.
  // Rooms, participants and tracks draw on one counter, so the first room is RM_0000000001 and its
  // first participant PA_0000000002.
  if (!room) {
    room = std::make_shared<RoomState>();
    room->sid = QStringLiteral("RM_%1").arg(++_nextSid, 10, 10, QLatin1Char('0'));
    room->name = grant.room;
    room->createdAt = _now();
  }
  // One session per identity, as LiveKit: the newer replaces the older.
  if (Member* old = memberOf(grant.identity); old && old->room == grant.room) drop(old, true);

  auto member = std::make_unique<Member>();
  member->socket = socket;
  member->room = grant.room;
  member->canUpdateMetadata = grant.canUpdateOwnMetadata;
  auto& info = member->info;
  info.set_sid(utf8(QStringLiteral("PA_%1").arg(++_nextSid, 10, 10, QLatin1Char('0'))));
  info.set_identity(utf8(grant.identity));
  info.set_name(utf8(grant.name));
  info.set_state(livekit::ParticipantInfo::JOINED);
  info.set_joined_at(_now());
  // Goes up by one with each change that is broadcast, so that receivers can tell newer info from
  // older: 1 on joining, 2 after a first track, 3 once that is muted.
  info.set_version(1);
  auto* permission = info.mutable_permission();
  permission->set_can_subscribe(true);
  permission->set_can_publish(true);
  permission->set_can_publish_data(true);
  permission->set_can_update_metadata(grant.canUpdateOwnMetadata);

  livekit::SignalResponse response;
  auto* join = response.mutable_join();
  join->mutable_room()->set_sid(utf8(room->sid));
  join->mutable_room()->set_name(utf8(room->name));
  join->mutable_room()->set_creation_time(room->createdAt);
  // The new member is not in the list yet, hence the extra one: with two already present the
  // client is told three. For the same reason the loop below lists only the others.
  join->mutable_room()->set_num_participants(static_cast<uint32_t>(room->members.size() + 1));
  *join->mutable_participant() = info;
  for (const auto& other : room->members) *join->add_other_participants() = other->info;
  join->set_server_version("1.8.0");
  join->set_subscriber_primary(true);
  join->set_ping_interval(kPingInterval);
  join->set_ping_timeout(kPingTimeout);

  // The unique_ptr is moved into the list next, so the handlers keep this plain pointer. It is
  // good until drop() or closeRoom() removes the member, and both disconnect the socket from this
  // object before that.
  Member* raw = member.get();
  room->members.push_back(std::move(member));
  if (room->media) room->media->addParticipant(QString::fromStdString(raw->info.sid()));
  connect(socket, &QWebSocket::binaryMessageReceived, this, [this, raw](const QByteArray& frame) { onRequest(raw, frame); });
  connect(socket, &QWebSocket::textMessageReceived, this, [this, raw](const QString&) { drop(raw, true); });
  connect(socket, &QWebSocket::disconnected, this, [this, raw] { drop(raw, false); });
  send(raw, response);
  // The newcomer is left out because its JoinResponse already carries its own info.
  broadcast(*room, raw->info, raw);
  emit roomChanged(grant.room);
}

// Handles one binary frame from a member. Frames that decode are logged before they are acted on,
// so the log also shows requests that are then ignored.
void RoomServer::onRequest(Member* member, const QByteArray& frame) {
  livekit::SignalRequest request;
  if (!request.ParseFromArray(frame.constData(), static_cast<int>(frame.size()))) {
    // Garbage costs the sender its place, never the room.
    drop(member, true);
    // drop() has destroyed the member, so nothing here may use it any more.
    return;
  }
  _log.append({QString::fromStdString(member->info.identity()), request});
  // A copy, not a reference: a leave from the last member removes the room from _rooms, and this
  // keeps it alive until the handler returns.
  const std::shared_ptr<RoomState> room = _rooms.value(member->room);
  if (!room) return;
  auto& info = member->info;
  switch (request.message_case()) {
    case livekit::SignalRequest::kPingReq: {
      livekit::SignalResponse response;
      response.mutable_pong_resp()->set_last_ping_timestamp(request.ping_req().timestamp());
      response.mutable_pong_resp()->set_timestamp(QDateTime::currentMSecsSinceEpoch());
      send(member, response);
      break;
    }
    case livekit::SignalRequest::kAddTrack:
      publishTrack(member, request.add_track());
      break;
    case livekit::SignalRequest::kMute: {
      for (auto& track : *info.mutable_tracks()) {
        // A mute that changes nothing is skipped, so repeating it neither raises the version nor
        // sends the others an update.
        if (track.sid() != request.mute().sid() || track.muted() == request.mute().muted()) continue;
        track.set_muted(request.mute().muted());
        info.set_version(info.version() + 1);
        broadcast(*room, info, member);
      }
      break;
    }
    case livekit::SignalRequest::kUpdateMetadata: {
      // Without the grant the request is dropped silently; the sender can tell only by the missing
      // update.
      if (!member->canUpdateMetadata) break;
      const auto& update = request.update_metadata();
      for (const auto& [key, value] : update.attributes()) {
        // An empty value deletes the attribute. Attributes the update does not mention keep their
        // values, and an empty metadata or name below likewise means no change.
        if (value.empty()) {
          info.mutable_attributes()->erase(key);
        } else {
          (*info.mutable_attributes())[key] = value;
        }
      }
      if (!update.metadata().empty()) info.set_metadata(update.metadata());
      if (!update.name().empty()) info.set_name(update.name());
      info.set_version(info.version() + 1);
      // Everyone hears it, the sender too: that is how it learns the
      // server took it.
      broadcast(*room, info, nullptr);
      break;
    }
    case livekit::SignalRequest::kLeave:
      drop(member, false);
      break;
    case livekit::SignalRequest::kOffer:
      // Only an offer creates the room's media. Answers and candidates use it if it exists and are
      // otherwise ignored.
      mediaOf(*room).applyPublisherOffer(QString::fromStdString(info.sid()),
                                         QString::fromStdString(request.offer().sdp()));
      break;
    case livekit::SignalRequest::kAnswer:
      if (room->media) {
        room->media->applySubscriberAnswer(QString::fromStdString(info.sid()),
                                           QString::fromStdString(request.answer().sdp()));
      }
      break;
    case livekit::SignalRequest::kTrickle:
      if (room->media) {
        room->media->addCandidate(QString::fromStdString(info.sid()), request.trickle().target(),
                                  QString::fromStdString(request.trickle().candidateinit()));
      }
      break;
    default:
      // Subscriptions and the subscriber side: nothing is forwarded yet.
      break;
  }
}

// Registers a track before its media arrives. The publisher is answered first, with its own cid
// beside the new sid so it can match the two; the others then hear of the track through the
// publisher's updated info. A request with no cid, or of a type other than audio or video, gets no
// answer.
void RoomServer::publishTrack(Member* member, const livekit::AddTrackRequest& add) {
  if (add.cid().empty() || (add.type() != livekit::AUDIO && add.type() != livekit::VIDEO)) return;
  const std::shared_ptr<RoomState> room = _rooms.value(member->room);
  if (!room) return;
  livekit::TrackInfo track;
  track.set_sid(utf8(QStringLiteral("TR_%1").arg(++_nextSid, 10, 10, QLatin1Char('0'))));
  track.set_type(add.type());
  track.set_name(add.name());
  track.set_muted(add.muted());
  track.set_width(add.width());
  track.set_height(add.height());
  track.set_source(add.source());
  track.set_mime_type(add.type() == livekit::VIDEO ? "video/VP8" : "audio/opus");
  livekit::SignalResponse response;
  response.mutable_track_published()->set_cid(add.cid());
  *response.mutable_track_published()->mutable_track() = track;
  send(member, response);
  *member->info.add_tracks() = track;
  // Kept even when there is no media yet: mediaOf() reads these entries later to name tracks
  // announced before the first offer.
  member->cidBySid.insert(QString::fromStdString(track.sid()), QString::fromStdString(add.cid()));
  if (room->media) {
    room->media->nameTrack(QString::fromStdString(member->info.sid()), QString::fromStdString(add.cid()),
                           QString::fromStdString(track.sid()));
  }
  member->info.set_is_publisher(true);
  member->info.set_version(member->info.version() + 1);
  broadcast(*room, member->info, member);
}

// Creates the media on first use and brings it level with the room, since people may have joined
// and announced tracks before then. Later joins and tracks are passed on by admit() and
// publishTrack().
RoomMedia& RoomServer::mediaOf(RoomState& room) {
  if (room.media) return *room.media;
  room.media = std::make_unique<RoomMedia>();
  RoomMedia* media = room.media.get();
  connect(media, &RoomMedia::publisherAnswer, this, [this](const QString& sid, const QString& sdp) {
    livekit::SignalResponse response;
    response.mutable_answer()->set_type("answer");
    response.mutable_answer()->set_sdp(sdp.toStdString());
    // The signals carry a sid, not a Member*, so a member that has left in the meantime is simply
    // not found and the message is dropped.
    if (Member* m = memberBySid(sid)) send(m, response);
  });
  connect(media, &RoomMedia::subscriberOffer, this, [this](const QString& sid, const QString& sdp) {
    livekit::SignalResponse response;
    response.mutable_offer()->set_type("offer");
    response.mutable_offer()->set_sdp(sdp.toStdString());
    if (Member* m = memberBySid(sid)) send(m, response);
  });
  connect(media, &RoomMedia::candidate, this, [this](const QString& sid, int target, const QString& init) {
    livekit::SignalResponse response;
    response.mutable_trickle()->set_candidateinit(init.toStdString());
    response.mutable_trickle()->set_target(target == 0 ? livekit::PUBLISHER : livekit::SUBSCRIBER);
    if (Member* m = memberBySid(sid)) send(m, response);
  });
  for (const auto& member : room.members) media->addParticipant(QString::fromStdString(member->info.sid()));
  // Runs after all participants have been added, so each name refers to one the media knows. The
  // map goes from track sid to cid, hence value before key.
  for (const auto& member : room.members) {
    const QString sid = QString::fromStdString(member->info.sid());
    for (auto it = member->cidBySid.cbegin(); it != member->cidBySid.cend(); ++it) {
      media->nameTrack(sid, it.value(), it.key());
    }
  }
  return *media;
}

int RoomServer::rtpPackets(const QString& trackSid) const {
  for (const auto& room : _rooms) {
    for (const auto& member : room->members) {
      const QString cid = member->cidBySid.value(trackSid);
      // An empty cid means the track is not this member's, as publishTrack() accepts none. A track
      // whose publisher has left is no longer found and counts 0.
      if (!cid.isEmpty() && room->media) return room->media->packets(QString::fromStdString(member->info.sid()), cid);
    }
  }
  return 0;
}

int RoomServer::mediaElements(const QString& room) const {
  const auto found = _rooms.value(room);
  return found && found->media ? found->media->elements() : 0;
}

RoomServer::Member* RoomServer::memberBySid(const QString& sid) {
  const std::string id = utf8(sid);
  for (const auto& room : std::as_const(_rooms)) {
    for (const auto& member : room->members) {
      if (member->info.sid() == id) return member.get();
    }
  }
  return nullptr;
}

// Takes a member out of its room, whatever the cause. The member must still be alive on entry,
// since its room is read first, and is destroyed on return, so callers must not use it afterwards.
// tellSocket is false where the client left or disconnected by itself and needs no leave message.
void RoomServer::drop(Member* member, bool tellSocket) {
  const std::shared_ptr<RoomState> room = _rooms.value(member->room);
  if (!room) return;
  const auto found = std::find_if(room->members.begin(), room->members.end(),
                                  [member](const auto& m) { return m.get() == member; });
  if (found == room->members.end()) return;
  // Moved out before the erase, so the member lives until the end of this function while the
  // broadcast below reaches only those who remain.
  std::unique_ptr<Member> gone = std::move(*found);
  room->members.erase(found);
  QWebSocket* socket = gone->socket;
  // Must come before close(), whose disconnected signal would otherwise call drop() again for the
  // same member.
  socket->disconnect(this);
  if (tellSocket) {
    livekit::SignalResponse leave;
    leave.mutable_leave()->set_reason(livekit::PARTICIPANT_REMOVED);
    send(gone.get(), leave);
  }
  socket->close();
  // Deferred because drop() often runs inside one of this socket's own signals, where deleting it
  // directly would pull it from under its caller.
  socket->deleteLater();
  if (room->media) room->media->removeParticipant(QString::fromStdString(gone->info.sid()));
  gone->info.set_state(livekit::ParticipantInfo::DISCONNECTED);
  gone->info.set_version(gone->info.version() + 1);
  broadcast(*room, gone->info, nullptr);
  const QString name = room->name;
  if (room->members.empty()) _rooms.remove(name);
  emit roomChanged(name);
}

void RoomServer::closeRoom(const QString& name) {
  // Taking the room out first means lookups by name or sid no longer find it while it is being
  // closed. The local copy keeps members and media alive until the end.
  const std::shared_ptr<RoomState> room = _rooms.take(name);
  if (!room) return;
  livekit::SignalResponse leave;
  leave.mutable_leave()->set_reason(livekit::ROOM_DELETED);
  for (const auto& member : room->members) {
    // Stops the close below from calling drop() for each member, which would tell the others of
    // departures one by one. The leave goes to every member before the first socket is closed.
    member->socket->disconnect(this);
    send(member.get(), leave);
  }
  for (const auto& member : room->members) {
    member->socket->close(QWebSocketProtocol::CloseCodeNormal, QStringLiteral("room closed"));
    member->socket->deleteLater();
  }
  emit roomChanged(name);
}

void RoomServer::setQuality(const QString& identity, livekit::ConnectionQuality quality) {
  Member* member = memberOf(identity);
  if (!member) return;
  member->quality = quality;
  if (const auto room = _rooms.value(member->room)) sendQuality(*room);
}

// Sends one participant's full info to the room; a null except leaves nobody out.
void RoomServer::broadcast(RoomState& room, const livekit::ParticipantInfo& info, const Member* except) {
  livekit::SignalResponse response;
  *response.mutable_update()->add_participants() = info;
  for (const auto& member : room.members) {
    if (member.get() != except) send(member.get(), response);
  }
}

// Builds one message with everybody's quality and sends it to all, each member's own entry
// included. With one member excellent and one poor, both receive the scores 5.0 and 1.0.
void RoomServer::sendQuality(RoomState& room) {
  livekit::SignalResponse response;
  for (const auto& member : room.members) {
    auto* update = response.mutable_connection_quality()->add_updates();
    update->set_participant_sid(member->info.sid());
    update->set_quality(member->quality);
    update->set_score(member->quality == livekit::EXCELLENT ? 5.0F : 1.0F);
  }
  for (const auto& member : room.members) send(member.get(), response);
}

void RoomServer::send(Member* member, const livekit::SignalResponse& response) {
  member->socket->sendBinaryMessage(QByteArray::fromStdString(response.SerializeAsString()));
}

RoomServer::Member* RoomServer::memberOf(const QString& identity) {
  const std::string id = utf8(identity);
  for (const auto& room : std::as_const(_rooms)) {
    for (const auto& member : room->members) {
      if (member->info.identity() == id) return member.get();
    }
  }
  return nullptr;
}

}  // namespace localservice::rtc
