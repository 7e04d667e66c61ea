#pragma once

struct MessagePeek;
struct TextMessage;

// The menu of a message row and of a service line, and the row's media.
class MessageMenu {
 public:
  virtual ~MessageMenu() = default;
  // Opens the menu where the peek shows the message.
  virtual void messageMenu(const TextMessage& message, const MessagePeek& peek) = 0;
  virtual void noticeMenu(const TextMessage& message, const MessagePeek& peek) = 0;
  virtual void openMedia(const TextMessage& message) = 0;
  // The album item a pointer went down on.
  virtual void pickTile(const TextMessage& tile) = 0;
};
