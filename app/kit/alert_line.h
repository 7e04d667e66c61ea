#pragma once

#include <functional>
#include <optional>

#include <QString>

struct TextMessage;

// The one-line preview of a non-text message in every alert.
namespace alert_line {

// Group invitations are the social client's to read: whoever asks for a
// preview hands its readers in. With none, an invitation is previewed as
// ordinary text.
struct GroupInviteReader {
  std::function<bool(const TextMessage&)> isInvite;
  // `mine`: the reader's own user sent it.
  std::function<QString(const TextMessage&, bool mine)> preview;
};

// The preview, or none when the message is ordinary text (the caller then
// uses the text itself).
std::optional<QString> alertCardLine(const TextMessage& message, const QString& me, const GroupInviteReader& invites);

// The channel card's name and public flag when `card` is a valid one.
std::optional<std::pair<QString, bool>> channelCardOf(const QString& card);

}  // namespace alert_line
