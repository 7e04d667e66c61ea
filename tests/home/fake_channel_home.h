/*
 * Stands in for the home under the channel code, with threads kept as plain values that are read
 * by copy and written back whole. A test sets `isLive`, `userID`, `open` and `watched` to shape
 * the answers, then compares the lists and counters the other calls fill.
 */
#pragma once

#include <QHash>
#include <QMap>
#include <QSet>
#include <QStringList>

#include "home/families/home_channels.h"

// A home that keeps channel threads in a map and notes what it was asked.
class FakeHome : public ChannelHome {
 public:
  QString userID = QStringLiteral("me");
  bool isLive = true;
  QString open;
  QSet<QString> watched;
  QMap<QString, ChannelThread> threads;
  QHash<QString, QString> names;
  QStringList forgotten, dropped, toasts, seen;
  QList<QPair<QString, qint64>> told;  // push-reads
  int remembered = 0;
  struct Alert {
    QString body, key, title, face, icon;
  };
  QList<Alert> alerts;

  bool live() const override { return isLive; }
  QString me() const override { return userID; }
  QString openKey() const override { return open; }
  // Makes an unknown thread with the title given, while a known one keeps its own title. The
  // result is a copy, so a change to it counts only after `setThread`.
  ChannelThread thread(const QString& id, const QString& title) override {
    if (!threads.contains(id)) threads[id].title = title;
    return threads[id];
  }
  void setThread(const QString& id, const ChannelThread& thread) override { threads[id] = thread; }
  bool watching(const QString& id) const override { return watched.contains(id); }
  void nameChannel(const QString& id, const QString& title) override { names[id] = title; }
  void forgetThread(const QString& id) override {
    threads.remove(id);
    forgotten << id;
    // `open` holds a prefixed key and `id` is bare: forgetting `c1` clears `u:c1` and leaves
    // another key alone. `dropThread` does not touch `open`.
    if (open == QStringLiteral("u:") + id) open.clear();
  }
  void dropThread(const QString& id) override {
    threads.remove(id);
    dropped << id;
  }
  void remember() override { ++remembered; }
  void toast(const QString& text) override { toasts << text; }
  void markSeen(const QString& id) override { seen << id; }
  void fireAlert(const QString& body, const QString& key, const QString& title, const QString& face,
                 const QString& icon) override {
    alerts.append({body, key, title, face, icon});
  }
  void changed() override { ++repaints; }
  // Unlike `thread`, asking for an unknown id adds nothing to the map.
  std::optional<ChannelThread> findThread(const QString& id) const override {
    const auto it = threads.constFind(id);
    if (it == threads.constEnd()) return std::nullopt;
    return *it;
  }
  void tellRead(const QString& key, qint64 seq) override { told.append({key, seq}); }

  int repaints = 0;
};

