#pragma once

#include <QList>
#include <QString>

#include "channels/channel_records.h"

// The people of a channel as its owner pages through them, subscribers or
// those removed: rows kept across pages, each person once, and a count the
// service gives and local removals lower. Free of the page that shows it.
class ChannelPeople {
 public:
  explicit ChannelPeople(qint64 total = 0) : total_(total) {}

  // The page to ask for: the first when starting `again`, else the next.
  qint64 nextPage(bool again) const { return again ? 1 : page_ + 1; }
  // Whether a load may start: none running, and more to come unless again.
  bool mayLoad(bool again) const { return !loading_ && (again || more_); }
  void started() {
    loading_ = true;
    error_.clear();
  }
  // A page answered; `total` is the service's count, negative for none
  // (the removed list carries no count).
  void answered(qint64 page, const QList<ChannelSubscriber>& people, qint64 total);
  void failed(const QString& message) {
    loading_ = false;
    error_ = message;
  }
  // Someone taken off the list here: their rows go and the count drops.
  void dropped(const QString& userID);

  const QList<ChannelSubscriber>& people() const { return people_; }
  qint64 total() const { return total_; }
  qint64 page() const { return page_; }
  bool more() const { return more_; }
  bool loading() const { return loading_; }
  const QString& error() const { return error_; }

 private:
  QList<ChannelSubscriber> people_;
  qint64 total_ = 0;
  qint64 page_ = 0;
  bool more_ = true;
  bool loading_ = false;
  QString error_;
};
