#pragma once

#include <chrono>
#include <memory>

#include <QLabel>

#include "load/song.h"

namespace tembro::ui {

inline constexpr char kLyricsLabel[] = "lyricsLabel";

// One line of the words of the loaded file, the part already sung
// highlighted. Hidden, taking no space, for a file without words.
class LyricsLine : public QLabel {
 public:
  explicit LyricsLine(QWidget* parent = nullptr);

  // The words of a newly loaded file (none when null), shown at its start.
  void SetWords(std::shared_ptr<const load::SongInfo> song);
  // Shows the line to be sung at `place` in the file.
  void ShowAt(std::chrono::nanoseconds place);

  // What is shown: the part of the line sung and the rest (for tests).
  QString Sung() const { return sung_; }
  QString Rest() const { return rest_; }

 private:
  void show(const load::Lyrics::Place& p);

  std::shared_ptr<const load::SongInfo> song_;
  load::Lyrics::Place shown_;
  QString sung_;
  QString rest_;
};

}  // namespace tembro::ui
