#pragma once

#include <QObject>

#include "home/session/turn_fields.h"

// Where the account's session stands: made when, booted from its local
// store, loading its first reload, catching up after a link came back, in
// the foreground, ending. Booting, finishing the load and ending happen once
// and are never undone. Nothing of it is saved.
//
// A mutator handed what the store already holds changes nothing and tells
// no one. Observers hear `changed` once at the end of an event-loop turn,
// with the parts that differ from what they last heard.
class StartupStore : public QObject {
  Q_OBJECT

 public:
  enum class Part {
    Booted = 1 << 0,
    Loading = 1 << 1,
    CatchingUp = 1 << 2,
    Foreground = 1 << 3,
    Ending = 1 << 4,
    Sync = 1 << 5,  // a reload asked, the last notice sync
  };
  Q_DECLARE_FLAGS(Parts, Part)
  Q_FLAG(Parts)

  explicit StartupStore(qint64 createdAt, QObject* parent = nullptr);

  // When the home state was made.
  qint64 createdAt() const { return createdAt_; }

  // The threads kept were restored and the session's sources followed.
  bool booted() const { return now().booted; }
  void markBooted() { assign(&Fields::booted, true); }
  // Until the first reload answered, or failed.
  bool loading() const { return now().loading; }
  void finishLoading() { assign(&Fields::loading, false); }

  // One catch-up at a time: false when one runs already.
  bool catchingUp() const { return now().catchingUp; }
  bool beginCatchUp() { return assign(&Fields::catchingUp, true); }
  void endCatchUp() { assign(&Fields::catchingUp, false); }

  bool foreground() const { return now().foreground; }
  // False when it already stood so.
  bool setForeground(bool foreground) { return assign(&Fields::foreground, foreground); }

  // The account is being signed out: nothing new starts.
  bool ending() const { return now().ending; }
  void beginEnding() { assign(&Fields::ending, true); }

  // A full reload wanted at the next chance.
  bool reloadPending() const { return now().reloadPending; }
  void askReload() { assign(&Fields::reloadPending, true); }
  // Whether one was wanted; the wish is taken.
  bool takeReload() { return assign(&Fields::reloadPending, false); }
  // When the notices were last synced.
  qint64 noticeSyncAt() const { return now().noticeSyncAt; }
  void noteNoticeSync(qint64 at) { assign(&Fields::noticeSyncAt, at); }

 signals:
  void changed(StartupStore::Parts parts);

 private:
  struct Fields {
    bool booted = false;
    bool loading = true;
    bool catchingUp = false;
    bool foreground = true;
    bool ending = false;
    bool reloadPending = false;
    qint64 noticeSyncAt = 0;
  };
  static Parts differing(const Fields& a, const Fields& b);

  const Fields& now() const { return fields_.now(); }
  template <typename T, typename V>
  bool assign(T Fields::*field, V&& value) {
    return fields_.assign(field, std::forward<V>(value));
  }

  qint64 createdAt_;
  TurnFields<Fields> fields_;
};

Q_DECLARE_OPERATORS_FOR_FLAGS(StartupStore::Parts)
