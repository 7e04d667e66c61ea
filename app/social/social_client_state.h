#pragma once

#include <memory>

#include <QHash>
#include <QString>

#include "core/json_read.h"
#include "core/keyed_queues.h"
#include "core/shared_task.h"

// What the SocialApi objects of one client share: the write queues, so
// that its read-modify-writes of one document never interleave; the reads
// in flight, so that owners asking the same thing at once send it once;
// and when the client last wrote each own profile. An account's home owns
// its client's state and every object it makes shares it; another client
// (another device of the account, another admin) has its own.
struct SocialClientState {
  KeyedQueues profiles;  // the own profile document, by user ID
  KeyedQueues groups;    // a group's settings, by group ID
  // By URL, token and body; an entry lives only while its request runs.
  QHash<QString, std::shared_ptr<SharedTask<json_read::Json>>> readsInFlight;
  // User ID -> when this client last wrote the profile (ms).
  QHash<QString, qint64> profileWrittenAt;
};
