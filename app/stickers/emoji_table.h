#pragma once

#include <QList>
#include <QString>
#include <QStringList>

// The emoji the pickers offer, by category, and the recently picked ones
// every emoji panel of the run shares.
namespace emoji_table {

struct Category {
  QString name;  // source text, shown through L
  QStringList emoji;
};

// The nine categories in order; entries may be several code points.
const QList<Category>& categories();
// "常用" while nothing was picked yet.
const QStringList& defaultRecent();

inline constexpr int kRecentMax = 32;

// The recents of one run, most recent first; empty at start.
class Recents {
 public:
  const QStringList& list() const { return list_; }
  // At most 32 of `list` become the recents.
  void set(QStringList list);
  // The recents after picking `emoji`: it first, the rest (or the defaults
  // while there is none) after it without it, at most 32. Becomes the list.
  QStringList remember(const QString& emoji);

 private:
  QStringList list_;
};

// The recents every emoji panel of this run shares.
Recents& runRecents();

}  // namespace emoji_table
