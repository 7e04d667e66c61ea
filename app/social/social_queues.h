#pragma once

#include <memory>

#include "core/keyed_queues.h"

// The write queues of one client: every SocialApi object of the process
// shares them, so the home state, the background inboxes and sign-out
// never interleave their read-modify-writes of one document. Another
// client (another device of the account, another admin) has its own; a
// test stands one up beside the process's to play that client.
struct SocialQueues {
  KeyedQueues profiles;  // the own profile document, by user ID
  KeyedQueues groups;    // a group's settings, by group ID

  static std::shared_ptr<SocialQueues> process();
};
