/*
 * Hands each block of messages and each silence to up to two targets under one mutex, while a
 * worker thread calls Check on both. The mutex and the two pointers live in a shared Targets,
 * which the worker's callback holds as well. Flush and Close, which may wait, take the pointers
 * out first and call the targets with the mutex free.
 */
#include "deliver/fan_out.h"

#include <mutex>
#include <utility>

#include "platform/worker.h"

namespace tembro::deliver {

struct FanOut::Targets {
  // Held while a message or a silence is handed to the targets (which never
  // waits), so that a replaced target gets nothing once Switch has returned.
  mutable std::mutex mu;
  std::shared_ptr<Target> port;
  std::shared_ptr<Target> second;
};

class FanOut::Watchdog : public platform::Worker<int> {
 public:
  using platform::Worker<int>::Worker;
};

FanOut::FanOut(std::shared_ptr<Target> port, std::chrono::milliseconds checkEvery)
    : targets_(std::make_shared<Targets>()) {
  targets_->port = std::move(port);
  // The callback captures the shared Targets rather than this, so what it reads stays alive for as
  // long as the callback itself does.
  watchdog_ = std::make_unique<Watchdog>(
      "tembro-watch", 1, [](int&, Watchdog::Control&) {},
      [targets = targets_, checkEvery](Watchdog::Control&) {
        std::shared_ptr<Target> first;
        std::shared_ptr<Target> other;
        {
          // The copies keep both targets alive through Check, which runs after the mutex is
          // released and so holds up no Send. A target replaced in between may still get one last
          // Check.
          std::lock_guard lock(targets->mu);
          first = targets->port;
          other = targets->second;
        }
        const auto now = Clock::now();
        if (first) first->Check(now);
        if (other) other->Check(now);
        return std::chrono::nanoseconds(checkEvery);
      });
}

FanOut::~FanOut() {
  (void)Close(Clock::now() + std::chrono::seconds(2));
}

void FanOut::Send(std::span<const midilib::Message> block) {
  std::lock_guard lock(targets_->mu);
  if (targets_->port) targets_->port->Send(block);
  if (targets_->second) targets_->second->Send(block);
}

void FanOut::SendAt(std::span<const midilib::Message> block, Clock::time_point due) {
  std::lock_guard lock(targets_->mu);
  if (targets_->port) targets_->port->SendAt(block, due);
  if (targets_->second) targets_->second->SendAt(block, due);
}

bool FanOut::KeepsTime() const {
  std::lock_guard lock(targets_->mu);
  // An empty slot counts as keeping time, so no targets at all gives true.
  return (!targets_->port || targets_->port->KeepsTime()) &&
         (!targets_->second || targets_->second->KeepsTime());
}

void FanOut::Silence() {
  std::lock_guard lock(targets_->mu);
  if (targets_->port) targets_->port->Silence();
  if (targets_->second) targets_->second->Silence();
}

std::shared_ptr<Target> FanOut::Switch(std::shared_ptr<Target> next) {
  std::lock_guard lock(targets_->mu);
  std::shared_ptr<Target> old = std::exchange(targets_->second, std::move(next));
  // Still under the mutex, so no block sent through here can reach the old target after its
  // Release.
  if (old) old->Release();
  return old;
}

std::shared_ptr<Target> FanOut::Second() const {
  std::lock_guard lock(targets_->mu);
  return targets_->second;
}

std::shared_ptr<Target> FanOut::Port() const {
  std::lock_guard lock(targets_->mu);
  return targets_->port;
}

bool FanOut::Flush(Clock::time_point deadline) {
  std::shared_ptr<Target> port = Port();
  std::shared_ptr<Target> second = Second();
  bool all = true;
  // Flush stands left of && so that it runs whatever the result so far.
  if (second) all = second->Flush(deadline) && all;
  if (port) all = port->Flush(deadline) && all;
  return all;
}

bool FanOut::Close(Clock::time_point deadline) {
  if (closed_) return true;
  closed_ = true;
  (void)watchdog_->Stop(deadline, Watchdog::Drain::No);
  std::shared_ptr<Target> port;
  std::shared_ptr<Target> second;
  {
    std::lock_guard lock(targets_->mu);
    if (targets_->second) targets_->second->Release();
    // Moving the pointers out empties both slots: a later Send finds no target and does nothing.
    port = std::move(targets_->port);
    second = std::move(targets_->second);
  }
  bool clean = true;
  if (second) clean = second->Close(deadline) && clean;
  if (port) clean = port->Close(deadline) && clean;
  return clean;
}

}  // namespace tembro::deliver
