#pragma once

#include <chrono>
#include <memory>

#include <QString>
#include <QWidget>

#include "load/song.h"

class QLabel;

namespace tembro::ui {

// Object names of the area's labels (for tests).
inline constexpr char kFileFacts[] = "fileFacts";
inline constexpr char kFactsTitle[] = "factsTitle";
inline constexpr char kFactsCopyright[] = "factsCopyright";
inline constexpr char kFactsKaraoke[] = "factsKaraoke";
inline constexpr char kFactsTexts[] = "factsTexts";
inline constexpr char kFactsFormat[] = "factsFormat";
inline constexpr char kFactsTempo[] = "factsTempo";
inline constexpr char kFactsMeter[] = "factsMeter";
inline constexpr char kFactsKey[] = "factsKey";

// What the loaded file says about itself, in a few lines: its title,
// copyright, karaoke title lines and first texts (each elided at the end when
// too long, the whole text as its tooltip); its format and number of tracks;
// and, at the place shown, the tempo in beats per minute (the file's tempo
// times the tempo control), the time signature and the key signature. A label
// for something the file does not say is hidden, and so is the whole area
// before a file is loaded. A label's text is set only when it changes. It
// reads nothing of the player: ShowAt may run under the sequencer's lock.
class FileFacts : public QWidget {
 public:
  explicit FileFacts(QWidget* parent = nullptr);

  // A newly loaded file (none when null), shown at its start.
  void SetSong(std::shared_ptr<const load::SongInfo> song);
  // Shows what is in force at `place` in the file.
  void ShowAt(std::chrono::nanoseconds place);
  // The tempo control in percent (100 at first): the tempo shown is the
  // file's times this. Shows the last place again.
  void SetTempoPercent(int percent) {
    percent_ = percent;
    ShowAt(place_);
  }

 private:
  std::shared_ptr<const load::SongInfo> song_;
  std::chrono::nanoseconds place_{0};
  int percent_ = 100;
  QLabel* title_;
  QLabel* copyright_;
  QLabel* karaoke_;
  QLabel* texts_;
  QLabel* format_;
  QLabel* tempo_;
  QLabel* meter_;
  QLabel* key_;
};

}  // namespace tembro::ui
