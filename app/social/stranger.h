#pragma once

#include <QString>

// Chats with people who are not friends yet.
namespace stranger {

// The extension text of a friend request sent with a first chat message.
bool isDmRequestEx(const QString& ex);

}  // namespace stranger
