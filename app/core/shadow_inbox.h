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

class ImGateway;
class TimerSource;
struct AccountStanding;

// The other saved accounts, watched in the background while the window
// shows one: each gets its own gateway connection, an unread count for the
// account switcher and the badge, and alerts for new messages and friend
// requests that name the account. Static; everything runs on the UI thread.
class ShadowInbox {
 public:
  using AlertCallback = std::function<void(const QString& title, const QString& body, const QString& iconURL,
                                           const QString& thread, const QString& faceName, const QString& replyAs)>;
  using GoneCallback = std::function<void(const SavedAccount& account, const AccountStanding& standing)>;

  // E-mail -> unread count; only counts of at least 1 are present.
  static Notifier<QMap<QString, int>>& unread();

  static QCoro::Task<void> start(QString activeEmail);
  static QCoro::Task<void> stop();
  static QCoro::Task<void> stopFor(QString email);
  static void wake();
  static QCoro::Task<void> refresh(QString userID = QString());
  static QCoro::Task<void> clear(QString email);
  static int total();

  // Installed by the mounted home state; empty when none is.
  static AlertCallback onAlert;
  static GoneCallback onGone;

  // --- what the layers above fill at start ---
  // The IM service's answers for one background account, from the social
  // subsystem (social_api::serveShadowInbox). Until they are filled no
  // sender is found and no count changes.
  struct Social {
    std::function<QCoro::Task<std::optional<Person>>(Session session, QString userID)> findUser;
    std::function<QCoro::Task<QHash<QString, ReadCursor>>(Session session)> readCursors;
    std::function<QCoro::Task<ChatHistory>(Session session)> recentMessages;
    std::function<QCoro::Task<QList<FriendRequest>>(Session session)> incomingRequests;
  };
  static void setSocial(Social social);
  // The one-line preview of a message that is not plain text, none for
  // plain text (alert_line::alertCardLine from the kit). Until it is
  // filled an alert shows the message's text.
  using CardLine = std::function<std::optional<QString>(const TextMessage& message, const QString& me)>;
  static void setCardLine(CardLine line);
  // Whether a message is a call's ringing or set-up step, which never
  // counts as unread (call_signal::isHiddenCall from the calls subsystem).
  using HiddenCall = std::function<bool(const TextMessage& message)>;
  static void setHiddenCall(HiddenCall hidden);

  // --- what production takes from the system and tests replace ---
  struct Timings {
    std::chrono::milliseconds recount{45000};
    std::chrono::milliseconds recheck{15000};
    std::chrono::milliseconds askSoon{2000};
    std::chrono::milliseconds personLookup{3000};
  };
  static Timings& timings();
  // The timer source of the recount, recheck and notice timers and of the
  // sender lookup's limit; nullptr restores the system clock.
  static void setTimers(TimerSource* timers);
  // Makes the gateway of a background session; empty restores the real one.
  static void setGatewayFactory(std::function<std::unique_ptr<ImGateway>(const Session&)> factory);

  // --- state for tests and the account rows ---
  static QString activeEmail();
  static bool watching(const QString& email);
  static int generation();
  // Recounts ended so far, however they ended.
  static int recountsEnded();
  // Standing checks ended so far, however they ended.
  static int checksEnded();
};
