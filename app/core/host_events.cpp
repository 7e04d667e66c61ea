#include "core/host_events.h"

#include <utility>
#include <vector>

#include <QTimer>

#include "core/host_value.h"
#include "engine/method_channel.h"

using engine::EncodableValue;
using engine::MethodResponse;

struct HostEvents::Listening::State {
  struct Entry {
    quint64 id = 0;
    Listener listener;
  };
  // Oldest first; the last one hears.
  std::vector<Entry> listeners;
  quint64 nextId = 1;
  std::optional<QString> keptOpen;

  Listener* newest() { return listeners.empty() ? nullptr : &listeners.back().listener; }
  Listener* find(quint64 id) {
    for (Entry& e : listeners) {
      if (e.id == id) return &e.listener;
    }
    return nullptr;
  }
  void remove(quint64 id) {
    std::erase_if(listeners, [id](const Entry& e) { return e.id == id; });
  }
  void open(const QString& target) {
    Listener* l = newest();
    if (l && l->onOpen) {
      // The routine may unsubscribe its own listener: call a copy.
      auto onOpen = l->onOpen;
      onOpen(target);
    } else {
      keptOpen = target;
    }
  }
};

using host_value::textOf;

HostEvents::Listening::Listening(Listening&& other) noexcept
    : state_(std::move(other.state_)), id_(std::exchange(other.id_, 0)) {}

HostEvents::Listening& HostEvents::Listening::operator=(Listening&& other) noexcept {
  if (this != &other) {
    reset();
    state_ = std::move(other.state_);
    id_ = std::exchange(other.id_, 0);
  }
  return *this;
}

HostEvents::Listening::~Listening() { reset(); }

bool HostEvents::Listening::active() const {
  auto state = state_.lock();
  return state && state->find(id_);
}

void HostEvents::Listening::reset() {
  if (auto state = state_.lock()) state->remove(id_);
  state_.reset();
  id_ = 0;
}

HostEvents::HostEvents(engine::MethodChannel* media)
    : media_(media), state_(std::make_shared<Listening::State>()) {
  if (!media_) return;
  // The host never waits on what the application does with what it tells.
  media_->setMethodCallHandler([weak = std::weak_ptr(state_)](const engine::MethodCall& call,
                                                                engine::SharedMethodResult result) {
    result->success();
    auto state = weak.lock();
    if (!state) return;
    if (call.method == "openThread") {
      state->open(textOf(&call.arguments));
    } else if (call.method == "pushRead") {
      Listener* l = state->newest();
      if (call.arguments.isMap() && l && l->onPushRead) {
        auto onPushRead = l->onPushRead;
        onPushRead(textOf(call.arguments.find("thread")), textOf(call.arguments.find("to")));
      }
    } else if (call.method == "netChanged") {
      Listener* l = state->newest();
      if (l && l->onNetwork) {
        auto onNetwork = l->onNetwork;
        onNetwork(!(call.arguments.isBool() && !call.arguments.asBool()));
      }
    }
  });
}

// The handler stays with the channel, which may already be gone; it holds
// nothing of these events but a weak reference.
HostEvents::~HostEvents() = default;

HostEvents::Listening HostEvents::listen(Listener listener) {
  const quint64 id = state_->nextId++;
  state_->listeners.push_back({id, std::move(listener)});
  Listening listening(state_, id);
  const std::weak_ptr<Listening::State> weak = state_;
  if (state_->keptOpen) {
    // Handed over on the next turn, like the host's own answers: the
    // listener is still being made while it subscribes.
    QTimer::singleShot(0, [weak] {
      auto state = weak.lock();
      if (!state || !state->keptOpen) return;
      const QString target = *std::exchange(state->keptOpen, std::nullopt);
      state->open(target);
    });
  }
  if (!media_) return listening;
  // The answers may come after the listener or these events went.
  media_->invokeMethod("netState", {}, [weak, id](MethodResponse r) {
    auto state = weak.lock();
    if (!state || !r.ok() || !r.value.isBool() || r.value.asBool()) return;
    Listener* l = state->find(id);
    if (l && l->onNetwork) {
      auto onNetwork = l->onNetwork;
      onNetwork(false);
    }
  });
  media_->invokeMethod("takeAlert", {}, [weak](MethodResponse r) {
    auto state = weak.lock();
    if (!state || !r.ok() || !r.value.isString() || r.value.asString().empty()) return;
    state->open(r.value.asQString());
  });
  return listening;
}

std::size_t HostEvents::listenerCount() const { return state_->listeners.size(); }
