#pragma once

#include <exception>
#include <optional>

#include <QString>

#include <qcoro/qcorotask.h>

#include "core/im_gateway.h"
#include "core/text_message.h"
#include "home/session/home_page_state.h"
#include "threads/thread.h"
#include "social/group_room.h"

// What the families of edits, reactions, pins and moderation share: the
// group record and names they read, the label of a pin and the carriers
// they send through the gateway.
namespace home_actions {

inline constexpr int kMaxPins = 20;
inline constexpr qsizetype kPinLabelUnits = 80;

// My record of the group, or none while the group list lacks it.
const GroupRoom* roomOf(const HomePageState& hub, const QString& groupID);
// The sender name of outgoing pins: mine, a friend's nickname, a known
// name, the name the message carried, finally the ID.
QString publicName(const HomePageState& hub, const QString& userID, const QString& carried);
// My trimmed nickname, else "有人".
QString actorName(const HomePageState& hub);
// A refusal's text, with "blocked by the peer" put in the user's words.
QString blockedText(HomePageState& hub, const QString& error);
// What to tell of a send that failed with `failure`: the service's words,
// or the gateway's refusal in the user's; any other failure is rethrown.
QString failureText(HomePageState& hub, std::exception_ptr failure);

// The first 80 UTF-16 units; 79 when the 80th would leave half a pair.
QString cutLabel(const QString& text);
// A pin's label: a media message's label, else its text; cut.
QString pinLabel(const TextMessage& message);
// A media message's kind label as it reads without caption, then a blank
// and the trimmed text when there is one; any other message's text. Cut.
QString editedPinLabel(const TextMessage& message, const QString& newText);

// Addressed to the thread: the group, or the peer.
ImGateway::TextOptions carrierFor(const Thread& thread, const QString& kind);

// What a send through the gateway ended with: the sent record, or the
// gateway's refusal; any other failure propagates.
struct Sent {
  std::optional<TextMessage> record;
  std::optional<GatewayException> refusal;
};
QCoro::Task<Sent> sendCarrier(ImGateway& gateway, QString text, ImGateway::TextOptions options);
// Sends `text` from the account and stages the message the service
// recorded, then saves; a refusal is toasted. Ends quietly once the hub is
// no longer shown.
QCoro::Task<void> sendAndStage(HomePageState& hub, QString text, ImGateway::TextOptions options);

// Sends a direct chat's pin carrier {"id", "text", "name", "remove",
// "seq"} to the peer of the thread of `key`, stages what came back and
// saves; toasts the outcome unless `quiet`.
QCoro::Task<void> sendDirectPin(HomePageState* hub, QString key, QString id, QString name, bool remove, QString text,
                                bool quiet = false, qint64 seq = 0);

}  // namespace home_actions
