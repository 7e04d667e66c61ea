#pragma once

#include <functional>
#include <memory>
#include <optional>

#include <QString>

namespace engine {
class MethodChannel;
}

// What the host tells the application unasked on "pavlor/media": a thread
// to open from an alert or a link ("openThread"), the network's state
// ("netChanged") and reads another device of the account made
// ("pushRead"). Made once with the channels; whoever listens subscribes
// and is heard while its `Listening` lives.
//
// One listener at a time hears: the one that subscribed last. One that
// leaves after another subscribed leaves the newer one be; the one before
// it hears again.
class HostEvents {
 public:
  struct Listener {
    std::function<void(const QString& target)> onOpen;
    // Told only of changes, and of a network already down when subscribing;
    // a usable network is the listener's starting assumption.
    std::function<void(bool usable)> onNetwork;
    // (thread key, comma-separated user IDs)
    std::function<void(const QString& thread, const QString& to)> onPushRead;
  };

  // Ends its subscription when it goes, also after the events it came from.
  class Listening {
   public:
    Listening() = default;
    Listening(Listening&& other) noexcept;
    Listening& operator=(Listening&& other) noexcept;
    Listening(const Listening&) = delete;
    Listening& operator=(const Listening&) = delete;
    ~Listening();

    bool active() const;
    void reset();

   private:
    friend class HostEvents;
    struct State;
    Listening(std::weak_ptr<State> state, quint64 id) : state_(std::move(state)), id_(id) {}
    std::weak_ptr<State> state_;
    quint64 id_ = 0;
  };

  // Answers the host's calls on `media` from now on; a null channel tells
  // nothing. `media` outlives every `listen` call.
  explicit HostEvents(engine::MethodChannel* media);
  HostEvents(const HostEvents&) = delete;
  HostEvents& operator=(const HostEvents&) = delete;
  ~HostEvents();

  // Subscribes `listener` and asks the host for what it kept from before
  // anyone listened (a tapped alert that started the program) and whether
  // the network is down. A thread to open that comes while nobody listens
  // is kept for the next listener rather than lost.
  Listening listen(Listener listener);

  std::size_t listenerCount() const;

 private:
  engine::MethodChannel* media_;
  std::shared_ptr<Listening::State> state_;
};
