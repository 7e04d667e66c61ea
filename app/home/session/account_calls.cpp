/*
 * Adapts one call session to the calls interface the home uses, and assembles that session in
 * make() from the gateway line, the host channel, the media and the timers. Call signals and
 * outgoing calls pass straight to the session, and its change signal is passed on as the adapter's
 * own. An away call is settled from the tail of the peer's thread.
 */
#include "home/session/account_calls.h"

#include <utility>
#include "core/chat_api.h"
#include "core/clock.h"
#include "core/im_gateway.h"
#include "core/text_message.h"
#include "home/session/home_neighbours.h"

namespace {

// The ticker hands over no more of the peer's thread than this.
constexpr int kAwayWindow = 40;

}  // namespace

AccountCalls::AccountCalls(std::unique_ptr<CallSession> session) : session_(std::move(session)) {
  // Connects through session_, because the parameter is already moved from and null here.
  QObject::connect(session_.get(), &CallSession::changed, this, &HomeCalls::changed);
}

void AccountCalls::settleAwayCall(const ThreadOf& threadOf) {
  if (session_->phase() != CallPhase::away || !threadOf) return;
  const QList<TextMessage> messages = threadOf(session_->fields().peerID);
  // Of 100 messages mid(60) hands over the last 40; a list of 40 or fewer goes whole.
  session_->settleAway(messages.size() > kAwayWindow ? messages.mid(messages.size() - kAwayWindow) : messages);
}

void AccountCalls::callSignal(const TextMessage& message, const QString& face, const QString& title) {
  session_->handleMessage(message, face, title);
}

QCoro::Task<void> AccountCalls::placeCall(QString kind, QString face, QString peerID, QString title) {
  return session_->invite(std::move(kind), std::move(face), std::move(peerID), std::move(title));
}

namespace account_calls {

std::unique_ptr<HomeCalls> make(ImGateway& gateway, const Session& session, NetLine line, CallNative* host,
                                std::unique_ptr<CallMedia> media) {
  CallSession::Parts parts;
  parts.line = call_ports::gatewayLine(gateway);
  parts.host = call_ports::nativeHost(line, session, host);
  parts.media = std::move(media);
  parts.timers = &line.timers();
  return std::make_unique<AccountCalls>(std::make_unique<CallSession>(session, std::move(parts)));
}

}  // namespace account_calls
