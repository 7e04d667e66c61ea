#pragma once

#include <optional>
#include <utility>

#include <QMetaObject>
#include <QObject>

// The signal half of `Notifier<T>`; templates cannot carry Q_OBJECT.
class NotifierBase : public QObject {
  Q_OBJECT

 public:
  using QObject::QObject;

 signals:
  // At most once per event-loop turn, and only when the value at the end of
  // the turn differs from the one observers last heard.
  void changed();
};

// An observable value owned by one object (a setting, a state, a list).
//
//   Notifier<QvLang> lang{QvLang::zh};
//   lang.subscribe(view, [view](const QvLang& now) { view->retranslate(now); });
//   lang.set(QvLang::en);  // observers hear it once the current turn ends
//
// `value()` always returns the newest value, also before observers are told.
// Notifications are coalesced: any number of `set` calls in one event-loop
// turn notify once, with the final value; a turn that ends on the value
// observers last heard (equal sets, A then back again) notifies no one. So a
// burst of updates repaints once and observers hear only real changes.
//
// Observers are Qt connections to `changed`: they end when their context
// object dies, or when cancelled with `QObject::disconnect(connection)`.
// UI thread only. T needs a copy and operator==.
template <typename T>
class Notifier : public NotifierBase {
 public:
  explicit Notifier(T initial = T(), QObject* parent = nullptr) : NotifierBase(parent), _value(std::move(initial)) {}

  const T& value() const { return _value; }

  void set(T next) {
    if (!_heard) {
      if (next == _value) return;
      _heard.emplace(_value);
      // Queued to this object: it runs after the current turn's work, and a
      // destroyed notifier drops it with its other posted events.
      QMetaObject::invokeMethod(this, [this] { flush(); }, Qt::QueuedConnection);
    }
    _value = std::move(next);
  }

  // Calls `observer(value())` after each notified change while `context`
  // lives. Not called now: read `value()` for the current value.
  template <typename Observer>
  QMetaObject::Connection subscribe(const QObject* context, Observer observer) {
    return QObject::connect(this, &NotifierBase::changed, context,
                            [this, observer = std::move(observer)]() mutable { observer(_value); });
  }

 private:
  void flush() {
    if (!_heard) return;
    const bool differs = !(*_heard == _value);
    _heard.reset();
    if (differs) emit changed();
  }

  T _value;
  // While a notification is pending: the value observers last heard.
  std::optional<T> _heard;
};

// Runs a notification once after the current event-loop turn, however often
// it is asked for before then; for objects whose state has no single value
// to compare. Dropped with `owner`'s other posted events when it dies.
class OncePerTurn {
 public:
  template <typename Fire>
  void request(QObject* owner, Fire fire) {
    if (pending_) return;
    pending_ = true;
    QMetaObject::invokeMethod(
        owner,
        [this, fire = std::move(fire)] {
          pending_ = false;
          fire();
        },
        Qt::QueuedConnection);
  }

 private:
  bool pending_ = false;
};
