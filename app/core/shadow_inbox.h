#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include <QHash>
#include <QList>
#include <QMap>
#include <QString>

#include <qcoro/qcorotask.h>

#include "core/chat_api.h"
#include "core/im_records.h"
#include "core/notifier.h"
#include "core/saved_accounts.h"

class AccountGuardPort;
class AppLockPort;
class ImGateway;
class TimerSource;
namespace engine {
class MethodChannel;
}
struct AccountStanding;

// The other saved accounts, watched in the background while the window
// shows one: each gets its own gateway connection, an unread count for the
// account switcher and the badge, and alerts for new messages and friend
// requests that name the account. One serves every account of the
// application; everything runs on the UI thread, and what it started ends
// with it.
class ShadowInbox {
 public:
  using AlertCallback = std::function<void(const QString& title, const QString& body, const QString& iconURL,
                                           const QString& thread, const QString& faceName, const QString& replyAs)>;
  using GoneCallback = std::function<void(const SavedAccount& account, const AccountStanding& standing)>;

  // The IM service's answers for one background account, from the social
  // subsystem (social_api::shadowInboxSocial). Without them no sender is
  // found and no count changes.
  struct Social {
    std::function<QCoro::Task<std::optional<Person>>(Session session, QString userID)> findUser;
    std::function<QCoro::Task<QHash<QString, ReadCursor>>(Session session)> readCursors;
    std::function<QCoro::Task<ChatHistory>(Session session)> recentMessages;
    std::function<QCoro::Task<QList<FriendRequest>>(Session session)> incomingRequests;
  };
  // The one-line preview of a message that is not plain text, none for
  // plain text (alert_line::alertCardLine from the kit). Without it an
  // alert shows the message's text.
  using CardLine = std::function<std::optional<QString>(const TextMessage& message, const QString& me)>;
  // Whether a message is a call's ringing or set-up step, which never
  // counts as unread (call_signal::isHiddenCall from the calls subsystem).
  using HiddenCall = std::function<bool(const TextMessage& message)>;
  using GatewayFactory = std::function<std::unique_ptr<ImGateway>(const Session&)>;

  struct Timings {
    std::chrono::milliseconds recount{45000};
    std::chrono::milliseconds recheck{15000};
    std::chrono::milliseconds askSoon{2000};
    std::chrono::milliseconds personLookup{3000};
  };

  // What the inboxes ask of their neighbours. Each must outlive the inbox.
  struct Setup {
    // Whether a passcode is set, which keeps who wrote and what out of the
    // alerts; none answers as a lock without a passcode.
    AppLockPort* lock = nullptr;
    // The standing of an account that was dropped or refused; none knows
    // no standing, so no account is forgotten.
    AccountGuardPort* guard = nullptr;
    // The recount, recheck and notice timers and the sender lookup's
    // limit; the system clock when none.
    TimerSource* timers = nullptr;
    // What the sign-ins and the push registrations leave by; none reaches
    // nothing, so every background sign-in fails.
    std::optional<NetLine> line;
    Timings timings;
    Social social;
    CardLine cardLine;
    HiddenCall hiddenCall;
    // Makes the gateway of a background session; the real one when empty.
    GatewayFactory gateways;
    // The host's media channel, which shows the alerts no home takes; none
    // shows none.
    engine::MethodChannel* host = nullptr;
  };

  // With no neighbours: no passcode, no standing, no service answers.
  ShadowInbox();
  explicit ShadowInbox(Setup setup);
  ~ShadowInbox();
  ShadowInbox(const ShadowInbox&) = delete;
  ShadowInbox& operator=(const ShadowInbox&) = delete;

  // E-mail -> unread count; only counts of at least 1 are present.
  Notifier<QMap<QString, int>>& unread();

  QCoro::Task<void> start(QString activeEmail);
  QCoro::Task<void> stop();
  QCoro::Task<void> stopFor(QString email);
  void wake();
  QCoro::Task<void> refresh(QString userID = QString());
  QCoro::Task<void> clear(QString email);
  int total() const;

  // Installed by the mounted home state; empty when none is. Without an
  // alert routine the inbox raises the system notification itself.
  AlertCallback onAlert;
  GoneCallback onGone;

  // --- state for tests and the account rows ---
  QString activeEmail() const;
  bool watching(const QString& email) const;
  int generation() const;
  // Recounts ended so far, however they ended.
  int recountsEnded() const;
  // Standing checks ended so far, however they ended.
  int checksEnded() const;

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};
