#pragma once

#include <memory>
#include <optional>

#include <QList>
#include <QObject>
#include <QSet>
#include <QString>

#include <qcoro/qcorotask.h>

#include "calls/call_ports.h"
#include "core/alive_guard.h"
#include "core/call_signal.h"
#include "core/chat_api.h"
#include "core/clock.h"
#include "core/owner_bound.h"
#include "core/text_message.h"

enum class CallPhase { idle, outgoing, incoming, connecting, live, away };

// LiveKit's connection quality of one side of a call.
enum class CallQuality { unknown, lost, poor, good, excellent };

// The link as the call screens sum it up.
enum class CallLink { strong, weak, worse, dead };

// What a call shows; every change is followed by `changed`.
struct CallFields {
  CallPhase phase = CallPhase::idle;
  QString peerID;
  QString peerTitle;
  QString peerFace;
  QString caller;
  QString kind = QStringLiteral("voice");
  QString callID;
  QString room;
  QString notice;
  std::optional<qint64> connectedAt;  // epoch ms
  qint64 elapsed = 0;
  int generation = 0;
  bool ending = false;
  bool joining = false;
  bool peerRinging = false;
  bool minimized = false;
  bool micOn = true;
  bool camOn = false;
  bool speakerOn = false;
  bool frontCam = true;
  bool peerMicOn = true;
  bool peerJoined = false;
  bool nearEar = false;
  CallQuality myQuality = CallQuality::unknown;
  CallQuality peerQuality = CallQuality::unknown;
  bool micBlocked = false;
  bool camBlocked = false;
  bool peerMicBlocked = false;
  bool peerCamBlocked = false;
  bool askLater = false;
  bool awake = false;
  std::optional<qint64> awaySince;  // epoch ms
  QString pendingAccept;
  QSet<QString> pendingRejects;
};

// The one-call state machine of a signed-in account: places and answers
// one-to-one calls through call signals on the gateway, rings and times
// out, follows the account's other devices (a call they run shows here as
// away) and the host's call events, and hands an answered call to the
// media room. UI thread only.
class CallSession : public QObject {
  Q_OBJECT

 public:
  struct Parts {
    std::unique_ptr<CallLine> line;
    std::unique_ptr<CallHost> host;
    std::unique_ptr<CallMedia> media;
    TimerSource* timers = nullptr;  // systemClock() when null
    // Follows the application's state and its quitting.
    bool followApplication = true;
  };

  CallSession(Session session, Parts parts, QObject* parent = nullptr);
  ~CallSession() override;

  const CallFields& fields() const { return f_; }
  CallPhase phase() const { return f_.phase; }
  bool video() const { return f_.kind == QLatin1String("video"); }
  const QString& me() const { return session_.userID; }

  // Places a call; afterwards `notice` tells what the user should see.
  QCoro::Task<void> invite(QString kind, QString face, QString peerID, QString title);
  // A pushed call message: only a signal whose `from` is the message's
  // authenticated sender counts. `face` and `title` are the other user's.
  void handleMessage(const TextMessage& message, const QString& face, const QString& title);
  // One call signal as its sender is known to have sent it.
  void handle(const CallSignal& signal, const QString& face, const QString& title);
  // In the away phase: ends the call when `messages` hold its end.
  void settleAway(const QList<TextMessage>& messages);

  QCoro::Task<void> accept();
  QCoro::Task<void> reject();
  QCoro::Task<void> hangup();
  QCoro::Task<void> dropIfLive();
  QCoro::Task<void> abandon();
  QCoro::Task<void> leave();
  void minimize();
  void expand();

  // The media controls of the call screens.
  QCoro::Task<void> toggleMic();
  QCoro::Task<void> toggleCam();
  QCoro::Task<void> toggleSpeaker();
  QCoro::Task<void> flipCam();
  void openSettings();
  // A missing permission asked for again; also on return to the front.
  QCoro::Task<void> recheckMedia();
  CallLink link() const;
  QString linkLabel() const;
  // My camera to render, or none.
  std::shared_ptr<room::VideoTrack> localVideo() const;
  // The peer's camera to render, or none.
  std::shared_ptr<room::VideoTrack> remoteVideo() const;
  // The worse of two sides' qualities; an unknown side gives the other.
  static CallQuality worse(CallQuality a, CallQuality b);
  static QString linkLabel(CallLink link);

  // A host call event (method, the argument's text form or "").
  void onNative(const QString& method, const QString& argument);
  // The host's description of an invite, as a JSON object text.
  void applyNativeInvite(const QString& text);

  // The process quits: a call is abandoned, its signal waited for in a
  // nested loop of at most 2 s, since nothing leaves once the loop ended.
  void settleBeforeQuit();
  // Stops everything the session started; the destructor runs it too.
  void dispose();

 signals:
  void changed();

 private:
  OwnerBound bound() const { return OwnerBound(alive_.token()); }
  void notify();
  QCoro::Task<void> send(QString action, qint64 seconds = 0);
  QCoro::Task<void> sendQuietly(QString action, qint64 seconds = 0);
  void reply(const CallSignal& signal, const QString& action);
  void reset();
  QCoro::Task<void> clear(bool cue = true);
  void armTimeout();
  QCoro::Task<void> timedOut();
  void startRing(bool outgoing);
  void stopRing();
  void presentIncoming();
  void handleOwn(const CallSignal& signal, const QString& face, const QString& title);
  void goAway(const CallSignal& signal, bool answered, const QString& face, const QString& title);
  void startClock();
  void onClock();
  void quietMyPhone();
  call_api::Ring ringOf(const QString& action, const QString& peerID) const;
  QCoro::Task<void> askMedia(bool video);
  // The media side: joining the room and following it.
  QCoro::Task<void> connect();
  QCoro::Task<void> settleMedia(int generation);
  QCoro::Task<void> joinRoom(int generation);
  void listen(room::RoomClient& room, QObject& events, int generation);
  void readRemoteMics(const room::RoomClient& room);
  void readPeerBlocked(const room::Participant& participant);
  void noteRemoteMic(const room::Participant& participant, const room::Publication& publication);
  void noteQuality(bool mine, room::Quality quality);
  QCoro::Task<void> shareBlocked();
  void syncEar();
  QCoro::Task<void> startPreview();
  void stopPreview();
  bool missing(const call_native::MediaStatus& status) const;
  room::CaptureSettings captureSettings() const;
  qint64 seconds() const;
  void stopTimers();
  void onApplicationState(Qt::ApplicationState state);

  Session session_;
  std::unique_ptr<CallLine> line_;
  std::unique_ptr<CallHost> host_;
  std::unique_ptr<CallMedia> media_;
  TimerSource& timers_;
  CallFields f_;
  std::unique_ptr<room::RoomClient> room_;
  // The room's connections end with it, before the room itself goes.
  std::unique_ptr<QObject> roomEvents_;
  std::shared_ptr<room::LocalCameraTrack> preview_;
  TimerHandle timeoutTimer_;
  TimerHandle clockTimer_;
  TimerHandle lostTimer_;
  // Why the call ended, kept by whichever clear finishes last: a give-up's
  // reason outlives a clear the peer's word started meanwhile.
  QString endNotice_;
  QList<QMetaObject::Connection> application_;
  bool disposed_ = false;
  AliveGuard alive_;  // last: nothing resumed during teardown takes the session for alive
};
