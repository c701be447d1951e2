#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace platform {

// Holds one listener on a Listeners list: the listener stays on it as long as
// the Subscription lives (or until Cancel). Movable, not copyable.
class Subscription {
 public:
  Subscription() = default;
  explicit Subscription(std::function<void()> cancel) : cancel_(std::move(cancel)) {}
  Subscription(const Subscription&) = delete;
  Subscription& operator=(const Subscription&) = delete;
  Subscription(Subscription&& other) noexcept : cancel_(std::exchange(other.cancel_, nullptr)) {}
  Subscription& operator=(Subscription&& other) noexcept {
    if (this != &other) {
      Cancel();
      cancel_ = std::exchange(other.cancel_, nullptr);
    }
    return *this;
  }
  ~Subscription() { Cancel(); }

  // Takes the listener off its list. Once it returns the listener is not
  // running on another thread and is never called again, so what it uses
  // may go. (From inside the listener itself, only later calls are off.)
  void Cancel() {
    if (auto cancel = std::exchange(cancel_, nullptr)) cancel();
  }

 private:
  std::function<void()> cancel_;
};

// Any number of listeners to one kind of event. Notify calls every listener
// on the caller's thread, in the order they subscribed, with no lock of the
// list held: a listener may subscribe, cancel, or call back into whoever
// notifies. Subscriptions may outlive the list.
template <typename... Args>
class Listeners {
 public:
  using Listener = std::function<void(Args...)>;

  Listeners() = default;
  Listeners(const Listeners&) = delete;
  Listeners& operator=(const Listeners&) = delete;

  [[nodiscard]] Subscription Subscribe(Listener listener) {
    auto entry = std::make_shared<Entry>(std::move(listener));
    state_->Add(entry);
    return Subscription([weak = std::weak_ptr<State>(state_), entry] {
      if (auto st = weak.lock()) st->Remove(entry);
      // Waits for a call under way on another thread.
      std::lock_guard call(entry->callMu);
      entry->cancelled = true;
    });
  }

  void Notify(const Args&... args) const {
    for (const auto& entry : state_->Copy()) {
      std::lock_guard call(entry->callMu);
      if (!entry->cancelled) entry->listener(args...);
    }
  }

  bool Empty() const { return state_->Copy().empty(); }

 private:
  struct Entry {
    explicit Entry(Listener l) : listener(std::move(l)) {}
    const Listener listener;
    // Held while the listener runs; recursive, so that the listener may
    // cancel itself.
    std::recursive_mutex callMu;
    bool cancelled = false;
  };
  struct State {
    void Add(const std::shared_ptr<Entry>& e) {
      std::lock_guard lock(mu);
      entries.push_back(e);
    }
    void Remove(const std::shared_ptr<Entry>& e) {
      std::lock_guard lock(mu);
      std::erase(entries, e);
    }
    std::vector<std::shared_ptr<Entry>> Copy() const {
      std::lock_guard lock(mu);
      return entries;
    }
    mutable std::mutex mu;
    std::vector<std::shared_ptr<Entry>> entries;
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace platform
