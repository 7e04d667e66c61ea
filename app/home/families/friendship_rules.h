#pragma once

#include <QString>

#include "core/im_records.h"
#include "core/text_message.h"

struct Thread;

// What both sides of an accepted friend request derive from it alone, so
// each writes the greeting and the notice once under the same IDs, and the
// order that keeps the greeting above the notice.
namespace friendship_rules {

// "friend-" / "greet-" + from + "-" + to + "-" + createTime in decimal ms.
QString noticeId(const FriendRequest& request);
QString greetId(const FriendRequest& request);
// The trimmed greeting, else the stock one in the current language.
QString greetText(const FriendRequest& request);

// A friendship notice: by its ID, or by a now-friends text in any language.
bool isFriendNotice(const TextMessage& message);

// Moves the greeting `greetingID` of a direct thread before the thread's
// friendship notices, never to or below its wipe time, then sorts the
// messages. False when the greeting is not there.
bool keepGreetingFirst(Thread& thread, const QString& greetingID);
// Every greeting of a direct thread sent at or after its first friendship
// notice moves before it; groups are left alone. True when one moved.
bool pinGreetings(Thread& thread);

}  // namespace friendship_rules
