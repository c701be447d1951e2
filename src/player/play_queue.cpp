/*
 * Keeps an ordered list of paths and the index of the current one, which each change adjusts so
 * that it stays below the size, or is 0 when the list is empty. After and Before only look up a
 * neighbour; SetCurrent makes the step.
 */
#include "player/play_queue.h"

#include <algorithm>
#include <utility>

namespace tembro::player {

void PlayQueue::Set(std::vector<std::string> paths, std::size_t current) {
  paths_ = std::move(paths);
  // The empty case comes first because size() - 1 would wrap around there.
  current_ = paths_.empty() ? 0 : std::min(current, paths_.size() - 1);
}

void PlayQueue::Append(const std::vector<std::string>& paths) {
  paths_.insert(paths_.end(), paths.begin(), paths.end());
}

void PlayQueue::Remove(std::size_t i) {
  if (i >= paths_.size()) return;
  paths_.erase(paths_.begin() + static_cast<std::ptrdiff_t>(i));
  if (i < current_) --current_;
  // Still past the end only when the current piece was the last and has just been removed.
  if (current_ >= paths_.size()) current_ = paths_.empty() ? 0 : paths_.size() - 1;
}

void PlayQueue::Move(std::size_t from, std::size_t to) {
  if (paths_.empty()) return;
  from = std::min(from, paths_.size() - 1);
  to = std::min(to, paths_.size() - 1);
  if (from == to) return;
  std::string moved = std::move(paths_[from]);
  paths_.erase(paths_.begin() + static_cast<std::ptrdiff_t>(from));
  // The index counts in the list already shortened, so the piece ends up exactly at `to`, even
  // when moving towards the end.
  paths_.insert(paths_.begin() + static_cast<std::ptrdiff_t>(to), std::move(moved));
  if (current_ == from) {
    current_ = to;
  } else if (from < current_ && to >= current_) {
    // Moving 0 to 3 in A B C D gives B C D A: with C current, its index falls from 2 to 1.
    --current_;
  } else if (from > current_ && to <= current_) {
    ++current_;
  }
}

bool PlayQueue::SetCurrent(std::size_t i) {
  if (i >= paths_.size()) return false;
  current_ = i;
  return true;
}

std::optional<std::size_t> PlayQueue::Current() const {
  if (paths_.empty()) return std::nullopt;
  return current_;
}

std::optional<std::size_t> PlayQueue::After(bool wrap) const {
  if (paths_.empty()) return std::nullopt;
  if (current_ + 1 < paths_.size()) return current_ + 1;
  if (wrap) return 0;
  return std::nullopt;
}

std::optional<std::size_t> PlayQueue::Before(bool wrap) const {
  if (paths_.empty()) return std::nullopt;
  if (current_ > 0) return current_ - 1;
  if (wrap) return paths_.size() - 1;
  return std::nullopt;
}

}  // namespace tembro::player
