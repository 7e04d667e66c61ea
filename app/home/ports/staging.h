#pragma once

struct TextMessage;
struct Thread;

// The one road by which a message enters the thread map, and what the
// traffic asks of it around that road.
class Staging {
 public:
  virtual ~Staging() = default;
  // True when a new message was appended and not silenced. The thread
  // keeps the message's reading with it.
  virtual bool stage(const TextMessage& message, bool live) = 0;
  // Applies the thread's carriers again: edits, hides, a direct chat's pins
  // and auto-delete period.
  virtual void replayThread(Thread& thread) = 0;
  // A server notice of `contentType` came: read cursors soon, the friend
  // sync and a quiet reload debounced.
  virtual void onNoticed(int contentType) = 0;
};
