#pragma once

#include <optional>
#include <tuple>

#include <QHash>
#include <QList>
#include <QPair>
#include <QSet>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include "conversation/mention_book.h"
#include "core/im_records.h"
#include "core/text_message.h"
#include "home/ports/mentions.h"
#include "home/session/home_page_state.h"
#include "threads/thread.h"
#include "social/group_room.h"

// The mention family: the member pool a group's mentions are offered
// from (the full list, loaded on demand and at most every five minutes),
// who may mention everyone, and the names mentions are written and shown
// under.
class HomeMentions : public Mentioning {
 public:
  static constexpr qint64 kReloadAfterMs = 300'000;
  static constexpr int kLargeRoster = 100;

  explicit HomeMentions(HomePageState& hub) : hub_(hub) {}

  // The full list when loaded, else the cached roster, else nothing.
  QList<GroupMember> mentionPool(const QString& groupID) const override;
  // Loads every member when due; never two loads of a group at once. Ends
  // quietly when the hub goes.
  QCoro::Task<void> loadMentionPool(QString groupID) override;
  // Refused for anyone whose member record is not at hand, so an unknown
  // sender in a large group cannot alert everyone.
  bool maySummonAll(const QString& groupID, const QString& userID) const override;
  QString mentionLabel(const QString& userID, const QString& fallback) const override;
  QString mentionName(const GroupMember& member) const;
  std::pair<Mentions, QString> resolveMentions(const Thread& thread, const QString& text) override;
  // The group's candidates (everyone first when I may mention them, then
  // the members but me) in a book; the empty book for other threads.
  MentionBook mentionBook(const Thread* thread) override;
  // `message`'s text with each mentioned "@name" shown under its current
  // label; with `lookup` also names of members the sender did not mark.
  std::tuple<QStringList, QList<QPair<int, int>>, QString> mentionView(const Thread& thread,
                                                                       const TextMessage& message,
                                                                       bool lookup) override;

  int loadsStarted() const { return loads_; }

 private:
  // The load itself: it ends at the first await after the hub went.
  QCoro::Task<void> loadMentionPoolBound(QString groupID);
  // What a book is made of. The lists are held, not only compared: a
  // write to one the hub holds then detaches it, so sharing the same data
  // means nothing changed, and no freed list's address can come back.
  struct BookSource {
    QString groupID;
    QList<GroupMember> pool;
    QList<Person> friends;
    QHash<QString, QString> names;
    QString myName;
    bool summonAll = false;
    bool sameAs(const BookSource& other) const;
  };

  const GroupRoom* joined(const QString& groupID) const;

  HomePageState& hub_;
  QHash<QString, QList<GroupMember>> pools_;
  QHash<QString, qint64> poolAt_;
  QSet<QString> loading_;
  int loads_ = 0;
  std::optional<BookSource> bookSource_;
  MentionBook book_;
};
