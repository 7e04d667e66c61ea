/*
 * Lets the call screens work against an interface while the account's session does the work. Reads
 * and commands go straight down to the session, and its change signal comes back up through the
 * adapter's own. The adapter keeps no copy of the call, so what a screen reads is what the session
 * holds at that moment.
 */
#include "calls/call_screen_session.h"

namespace {

class OverSession final : public CallScreenSession {
 public:
  explicit OverSession(CallSession& session) : session_(session) {
    // Signal is joined to signal with the adapter as receiver, so Qt drops the connection when the
    // adapter is destroyed before the session.
    QObject::connect(&session, &CallSession::changed, this, &CallScreenSession::changed);
  }
  const CallFields& fields() const override { return session_.fields(); }
  CallLink link() const override { return session_.link(); }
  QString linkLabel() const override { return session_.linkLabel(); }
  std::shared_ptr<room::VideoTrack> localVideo() const override { return session_.localVideo(); }
  std::shared_ptr<room::VideoTrack> remoteVideo() const override { return session_.remoteVideo(); }
  QCoro::Task<void> accept() override { return session_.accept(); }
  QCoro::Task<void> reject() override { return session_.reject(); }
  QCoro::Task<void> hangup() override { return session_.hangup(); }
  QCoro::Task<void> toggleMic() override { return session_.toggleMic(); }
  QCoro::Task<void> toggleCam() override { return session_.toggleCam(); }
  QCoro::Task<void> toggleSpeaker() override { return session_.toggleSpeaker(); }
  QCoro::Task<void> flipCam() override { return session_.flipCam(); }
  void minimize() override { session_.minimize(); }
  void expand() override { session_.expand(); }
  void openSettings() override { session_.openSettings(); }

 private:
  CallSession& session_;
};

}  // namespace

namespace call_screen_session {

std::unique_ptr<CallScreenSession> over(CallSession& session) { return std::make_unique<OverSession>(session); }

}  // namespace call_screen_session
