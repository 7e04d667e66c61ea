#pragma once

#include <tuple>
#include <utility>

#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include "conversation/mention_book.h"
#include "core/text_message.h"
#include "social/group_room.h"

struct Thread;

// Mentions in groups: the member pool they are offered from, who may
// mention everyone, and the names they are written and shown under.
// (`Mentions` itself is the map a message carries.)
class Mentioning {
 public:
  virtual ~Mentioning() = default;
  // Refused when empty of either; never for an unknown sender.
  virtual bool maySummonAll(const QString& groupID, const QString& userID) const = 0;
  // Loads the group's whole member list when "@" is typed (paced).
  virtual QCoro::Task<void> loadMentionPool(QString groupID) = 0;
  virtual QList<GroupMember> mentionPool(const QString& groupID) const = 0;
  virtual QString mentionLabel(const QString& userID, const QString& fallback) const = 0;
  // "@key" rewritten as "@name", with the mentioned IDs in text order.
  virtual std::pair<Mentions, QString> resolveMentions(const Thread& thread, const QString& text) = 0;
  // The group thread's book (the empty one for anything else), rebuilt only
  // when what it is made of changed.
  virtual MentionBook mentionBook(const Thread* thread) = 0;
  // A message's mentions as shown: the IDs, the ranges of the shown
  // tokens, the text; with `lookup` also the names the sender did not mark.
  virtual std::tuple<QStringList, QList<QPair<int, int>>, QString> mentionView(const Thread& thread,
                                                                               const TextMessage& message,
                                                                               bool lookup) = 0;
};
