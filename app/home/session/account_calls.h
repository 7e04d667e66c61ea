#pragma once

#include <memory>

#include "calls/call_session.h"
#include "home/session/home_neighbours.h"
#include "core/chat_api.h"
#include "core/clock.h"
#include "core/im_gateway.h"
#include "core/text_message.h"

// The account's call engine as the home state reaches it: its call
// session over the account's gateway, the host's call channel and the
// media room.
class AccountCalls final : public HomeCalls {
 public:
  explicit AccountCalls(std::unique_ptr<CallSession> session);

  CallSession& session() { return *session_; }

  bool available() const override { return true; }
  bool inCall() const override { return session_->phase() != CallPhase::idle; }
  bool away() const override { return session_->phase() == CallPhase::away; }
  bool minimized() const override { return session_->fields().minimized; }
  QString notice() const override { return session_->fields().notice; }
  QCoro::Task<void> leave() override { return session_->leave(); }
  void settleAwayCall(const ThreadOf& threadOf) override;
  void callSignal(const TextMessage& message, const QString& face, const QString& title) override;
  QCoro::Task<void> placeCall(QString kind, QString face, QString peerID, QString title) override;
  void hostEvent(const QString& method, const QString& argument) override { session_->onNative(method, argument); }

 private:
  std::unique_ptr<CallSession> session_;
};

namespace account_calls {

// The production engine: the gateway and `host` (none: no host) must
// outlive it. Without `media` an answered call cannot join its room and
// ends with the media notice.
std::unique_ptr<HomeCalls> make(ImGateway& gateway, const Session& session, NetLine line, CallNative* host,
                                std::unique_ptr<CallMedia> media = nullptr);

}  // namespace account_calls
