#pragma once

#include <QList>
#include <QString>

#include "threads/thread.h"

enum class ForwardTab { recent, friends, groups };

// What the forward picker shows and what its choosing does, without the
// view: the list of the tab or the search, the chosen chats in the order
// chosen (a chat is chosen as that very candidate, by its place in the
// list given), select-all and the texts of the counter, summary and
// button. The changes answer with the toast to show, "" for none.
class ForwardPickModel {
 public:
  ForwardPickModel(QList<Thread> candidates, int max);

  const QList<Thread>& candidates() const { return candidates_; }
  int max() const { return max_; }
  bool multiple() const { return max_ > 1; }

  ForwardTab tab() const { return tab_; }
  void setTab(ForwardTab tab) { tab_ = tab; }
  const QString& query() const { return query_; }
  void setQuery(const QString& text) { query_ = text; }
  bool searching() const;

  // A line of the list: a caption, or a candidate by its place.
  struct Line {
    QString header;
    int index = -1;
    bool isHeader() const { return index < 0; }
  };
  QList<Line> lines() const;
  // The candidates listed now, headers left out.
  QList<int> listed() const;
  QList<int> listedIn(ForwardTab tab) const;
  // The text in place of an empty list.
  QString emptyText() const;

  const QList<int>& picked() const { return picked_; }
  bool isPicked(int index) const { return picked_.contains(index); }
  // True when the pick was added at the end (the strip then scrolls).
  bool toggle(int index, QString* toast);
  bool allListedPicked() const;
  bool pickAll(QString* toast);
  // Picked entries in the tab's list: the tab's badge.
  int badge(ForwardTab tab) const;

  QString counterText() const;
  QString summaryText() const;
  QString confirmLabel(const QString& action) const;
  QList<Thread> result() const;

 private:
  QList<Thread> candidates_;
  int max_;
  ForwardTab tab_;
  QString query_;
  QList<int> picked_;
};
