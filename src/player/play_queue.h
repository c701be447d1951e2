#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace tembro::player {

// The pieces to play one after the other, and the one that plays (or
// played last). Indexes count from 0; the current piece is none only while
// the queue is empty.
class PlayQueue {
 public:
  // Replaces the queue; `current` (clamped into it) is the piece that plays.
  void Set(std::vector<std::string> paths, std::size_t current = 0);
  // Adds pieces at the end; an empty queue gets its first as current.
  void Append(const std::vector<std::string>& paths);
  // Removes piece `i` (nothing when out of range). Removing the current
  // piece makes the one after it current (or the one before, at the end).
  void Remove(std::size_t i);
  // Moves piece `from` to the place `to` (both clamped into the queue); the
  // current piece stays current wherever it goes.
  void Move(std::size_t from, std::size_t to);
  // Makes piece `i` current; false (nothing changes) when out of range.
  bool SetCurrent(std::size_t i);

  [[nodiscard]] const std::vector<std::string>& Paths() const { return paths_; }
  [[nodiscard]] std::size_t Size() const { return paths_.size(); }
  [[nodiscard]] std::optional<std::size_t> Current() const;
  // The piece after the current one; after the last, the first when `wrap`,
  // otherwise none.
  [[nodiscard]] std::optional<std::size_t> After(bool wrap) const;
  // The piece before the current one; before the first, the last when
  // `wrap`, otherwise none.
  [[nodiscard]] std::optional<std::size_t> Before(bool wrap) const;

 private:
  std::vector<std::string> paths_;
  std::size_t current_ = 0;
};

}  // namespace tembro::player
