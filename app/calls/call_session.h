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
  QCoro::Task<void> recheckMedia();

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
  QCoro::Task<void> connect();
  qint64 seconds() const;
  void stopTimers();
  void onApplicationState(Qt::ApplicationState state);

  Session session_;
  std::unique_ptr<CallLine> line_;
  std::unique_ptr<CallHost> host_;
  std::unique_ptr<CallMedia> media_;
  TimerSource& timers_;
  CallFields f_;
  std::unique_ptr<CallRoom> room_;
  TimerHandle timeoutTimer_;
  TimerHandle clockTimer_;
  TimerHandle lostTimer_;
  QList<QMetaObject::Connection> application_;
  bool disposed_ = false;
  AliveGuard alive_;  // last: nothing resumed during teardown takes the session for alive
};
