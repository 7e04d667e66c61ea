#pragma once

#include <QList>
#include <QString>

#include "core/im_gateway.h"
#include "core/text_message.h"

struct Seen;
struct Thread;

// The small texts the message list and the chat header put between and
// under the bubbles: day labels, service lines, quote labels, delivery
// ticks and the link line. Times below 10^12 are seconds; calendar fields
// are local time.
namespace chat_lines {

// Whether two instants fall on the same local calendar day.
bool sameDay(qint64 a, qint64 b);
// The date chip's text: "" for no chip, "今天", "昨天" (the previous
// calendar date, so days of 23 or 25 hours name the right day), else the
// date, with its year when that is not the year of `nowMs`.
QString dayLabel(qint64 time, qint64 nowMs);
QString dayLabel(qint64 time);

// The final text of a service line.
QString serviceNoticeLabel(const TextMessage& message);
// One line naming a message, for quotes and previews.
QString quoteLabel(const TextMessage& message);

// 0 no tick, 1 sent, 2 read. `seenSeq`: in a group the highest read seq of
// its members, in a direct chat 0. `messages`: a direct chat's messages, an
// empty list for a group.
int deliveryChecks(const TextMessage& message, qint64 seenSeq, const QString& myUserID,
                   const QList<TextMessage>& messages);
qint64 maxSeenSeq(const QList<Seen>& seen);
// The mark of a thread's row in the chat list, from its newest shown
// message that is no carrier (a call counts once it ended): -1 mine
// pending, -2 mine failed, else its ticks as above; 0 with none.
int outgoingChecks(const Thread& thread, qint64 seenSeq, const QString& myUserID);

// The header's link line text: only a failed link has one.
QString linkLabel(LinkState state);

}  // namespace chat_lines
