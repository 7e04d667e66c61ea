#pragma once

#include <functional>
#include <optional>
#include <utility>

#include <QObject>

#include "core/notifier.h"

// A store's fields and what its observers last heard of them. The first
// change of an event-loop turn keeps the fields as they were; at the end
// of the turn `tell` hears those and the fields as they are then, once,
// however many changes came. A value equal to the one held changes nothing.
template <typename Fields>
class TurnFields {
 public:
  using Tell = std::function<void(const Fields& heard, const Fields& now)>;

  // `owner`: the store holding this; the end-of-turn call goes with it.
  TurnFields(QObject* owner, Tell tell, Fields initial = {})
      : owner_(owner), tell_(std::move(tell)), now_(std::move(initial)) {}
  TurnFields(const TurnFields&) = delete;
  TurnFields& operator=(const TurnFields&) = delete;

  const Fields& now() const { return now_; }

  // Sets `field`; false, and nothing done, when it already holds `value`.
  template <typename T, typename V>
  bool assign(T Fields::*field, V&& value) {
    if (now_.*field == value) return false;
    if (!heard_) {
      heard_ = now_;
      turn_.request(owner_, [this] { flush(); });
    }
    now_.*field = std::forward<V>(value);
    return true;
  }

 private:
  void flush() {
    if (!heard_) return;
    const Fields heard = std::move(*heard_);
    heard_.reset();
    tell_(heard, now_);
  }

  QObject* owner_;
  Tell tell_;
  Fields now_;
  // While a notice is pending: the fields as observers last heard them.
  std::optional<Fields> heard_;
  OncePerTurn turn_;
};
