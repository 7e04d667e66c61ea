#pragma once

#include <functional>
#include <optional>

#include <QString>

struct TextMessage;

// The one-line preview of a non-text message in every alert.
namespace alert_line {

// The preview, or none when the message is ordinary text (the caller then
// uses the text itself).
std::optional<QString> alertCardLine(const TextMessage& message, const QString& me);

// The call subsystem words call records; until it registers its preview
// here, a call signal previews as its text.
void setCallPreview(std::function<QString(const TextMessage&, const QString&)> preview);

// The pieces of the rule, exposed for tests.
bool isGroupInvite(const TextMessage& message);
QString groupInvitePreview(const TextMessage& message, bool addressedToOthers);
// The channel card's name and public flag when `card` is a valid one.
std::optional<std::pair<QString, bool>> channelCardOf(const QString& card);

}  // namespace alert_line
