#pragma once

#include <optional>

#include <QString>

// Wording of a chat's auto-delete period (1, 7, 15 or 30 days; anything
// else is off) and of the notices that tell a chat the period changed.
namespace zk_style {

// The period of a one-to-one "ttl" notice, or none when `content` is no
// such notice.
std::optional<int> ttlDays(const QString& content);
// The line shown for a one-to-one "ttl" notice.
QString ttlLine(const QString& content);
// The period in words, in the current language.
QString autoDeletePhrase(int days);
// The short badge mark ("7d"); empty when off.
QString autoDeleteMark(int days);
// The stored text of a group notice: the template stays in its source form
// so every reader re-localises it, while actor and phrase are in the
// writer's language.
QString autoDeleteNotice(const QString& actor, int days);

}  // namespace zk_style
