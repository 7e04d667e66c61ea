#pragma once

#include <experimental/propagate_const>
#include <memory>
#include <optional>
#include <vector>

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include "core/picked_file.h"
#include "core/text_message.h"
#include "social/group_room.h"

// One chat of the home list: a direct chat, a group, a channel, the
// announcement account or saved messages. A mutable record owned by the
// home state's thread map; the families change its fields in place and
// then ask the hub for a repaint.
struct Thread {
  Thread(QString id, bool isGroup, QString title) : id(std::move(id)), isGroup(isGroup), title(std::move(title)) {}

  // Group ID for a group; otherwise the peer's user ID, the channel ID, the
  // announcement account's ID, or the own user ID for saved messages.
  QString id;
  bool isGroup = false;
  QString title;
  qint64 sortTime = 0;  // ms; only the forward picker orders by it
  // The join time of a channel: the list treats a thread as active at the
  // later of this and its newest shown message.
  qint64 baseTime = 0;
  bool pinned = false;
  bool muted = false;
  bool hidden = false;  // not listed until new traffic un-hides it
  // When the user removed the thread from the list; while above 0 the
  // thread stays hidden and lookups do not un-hide it.
  qint64 dismissedAt = 0;
  int unread = 0;
  bool greetAlert = false;  // an unanswered greeting keeps the thread unread
  qint64 readSeq = 0;       // highest server sequence read on this device
  QString face;
  int color = -1;  // avatar colour index; below 0: none
  // Service carriers included, ascending send time after every change.
  QList<TextMessage> messages;
  QList<GroupPin> pins;  // a direct chat's pins; a group's live in its record
  QStringList mentions;  // client message IDs of unread messages naming me
  std::optional<PickedFile> voiceClip;
  int autoDeleteDays = 0;  // direct chats: 0, 1, 7, 15 or 30
  QString draft;
  qint64 wipeAt = 0;  // last history wipe of a direct chat, ms

  // "g:" + id for a group, else "u:" + id.
  QString key() const;
  // The messages the chat shows, in list order.
  QList<TextMessage> shown() const;
};

// Every thread of one account by thread key, in the order the keys were
// first added: the stored box keeps that order, so a box read back and
// written again is the same text. Records keep their address while they
// are in the map.
class ThreadMap {
 public:
  Thread* find(const QString& key);
  const Thread* find(const QString& key) const;
  bool contains(const QString& key) const { return at_.contains(key); }
  // Adds `thread` under `key` unless the key is taken; the record under it.
  Thread& insert(const QString& key, Thread thread);
  bool remove(const QString& key);
  void clear();
  qsizetype size() const { return static_cast<qsizetype>(list_.size()); }
  bool isEmpty() const { return list_.empty(); }

  // In map order. A map read through a const reference hands out const
  // records: whoever may only look cannot change a thread in passing.
  struct Entry {
    QString key;
    std::experimental::propagate_const<std::unique_ptr<Thread>> thread;
  };
  std::vector<Entry>::const_iterator begin() const { return list_.cbegin(); }
  std::vector<Entry>::const_iterator end() const { return list_.cend(); }
  QStringList keys() const;

 private:
  std::vector<Entry> list_;
  QHash<QString, std::size_t> at_;
};

namespace thread_order {

// "g:" + id for a group, else "u:" + id.
QString key(const QString& id, bool isGroup);

// Send-time order, the one comparison every merge of a thread uses.
bool earlier(const TextMessage& a, const TextMessage& b);
void sortMessages(QList<TextMessage>& messages);
// Puts `message` into the sorted `messages` where appending and sorting
// would, after every message of the same time; its index.
qsizetype insertInOrder(QList<TextMessage>& messages, const TextMessage& message);

// Messages of a thread that count as unread: not mine, past the read
// position, not a quiet carrier or hide note, and of a call only its one
// kept end.
int countUnread(const Thread& thread, const QString& me);

}  // namespace thread_order

namespace home_page {

// Whether a chat shows `message` as a row; `threadHasCreate` tells whether
// the thread holds a message of service kind "create".
bool shownInChat(const TextMessage& message, const QList<TextMessage>& threadMessages, bool threadHasCreate);

// A delete-for-both note: a message of service kind "hide", and nothing
// else, whatever its text.
bool isHideNote(const TextMessage& message);

// The now-friends notice, in any of the application's languages.
bool friendHelloText(const QString& text);

}  // namespace home_page
