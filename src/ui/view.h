#pragma once

#include <chrono>
#include <functional>

#include <QString>

#include "play/sequencer.h"

class QCheckBox;
class QLabel;
class QObject;
class QProgressBar;
class QPushButton;
class QTimer;
class QToolButton;
class QVBoxLayout;
class QWidget;

namespace tembro::ui {

class SeekBar;
class StatusLabel;
struct LoadedFile;

// The controls of the main window. It owns their layout, turns user actions
// (taps, shortcuts, a click or drag on the bar) into intents, and shows what
// it is told: the transport state, the loaded file and the place. What is
// enabled follows from the state and from whether a file is loaded, in one
// place (refresh). It never calls into the sequencer; BuildMainUI wires the
// intents and the place source.
//
// The rows hang off one vertical layout (file row, separator, transport row,
// time row), so further rows (an output choice, a line of lyrics) slot in
// without touching the others.
class View {
 public:
  using Duration = std::chrono::nanoseconds;

  // Builds the widgets inside `root`, which owns them.
  explicit View(QWidget* root);
  View(const View&) = delete;
  View& operator=(const View&) = delete;

  // Intents; each may be empty.
  std::function<void()> onOpen, onPlay, onPause, onStop, onPrevious, onNext;
  std::function<void(bool on)> onLoop;
  std::function<void(Duration place)> onSeek;
  // The place and the total time, read on each refresh of the time row.
  std::function<std::pair<Duration, Duration>()> readPlace;
  // Each place the time row shows (playing, seeking, dragging, loading).
  std::function<void(Duration place)> onPlaceShown;

  // The transport state changed. Touches widgets only; the time row is
  // refreshed a moment later from readPlace (never from inside this call,
  // which may run under the sequencer's lock).
  void ShowState(play::State s);
  // A file was loaded: its name and event count in the status line (the name
  // elided in its middle when the line is too narrow, the whole path as its
  // tooltip), stopped at its start.
  void ShowLoaded(const LoadedFile& file);
  // Where Previous and Next can go in the play queue.
  void ShowQueue(bool hasPrevious, bool hasNext);
  // Sets the Loop box (calling its intent).
  void SetLoop(bool on);
  [[nodiscard]] bool Loop() const;
  // Reads the place now and shows it on the bar and the time label.
  void RefreshPlace();
  // Adds a row of `root`'s content below the time row (the view takes
  // ownership through the layout); for controls built elsewhere, such as an
  // output choice or a line of lyrics. A row with a `stretch` above 0 takes
  // the height the window has to spare while it is shown.
  void AddRow(QWidget* row, int stretch = 0);

  // Updates of the time row per second while playing.
  static constexpr int kRefreshHz = 30;

 private:
  void refresh();
  void schedulePlace();
  // Hands Space to a focused button of the view and its rows.
  QObject* spaceFilter_ = nullptr;
  // `ticking`: a refresh of the running clock, which moves the bar only
  // when that shows (see showPlace).
  void showPlace(Duration place, Duration total, bool ticking = false);
  void refreshPlace(bool ticking);
  void seekBy(Duration step);
  void playOrPause();

  QWidget* root_;
  QVBoxLayout* rows_;
  QPushButton* open_;
  StatusLabel* status_;
  QPushButton* play_;
  QPushButton* pause_;
  QPushButton* stop_;
  QToolButton* previous_;
  QToolButton* next_;
  QCheckBox* loop_;
  SeekBar* bar_;
  QLabel* time_;
  QTimer* ticker_;

  play::State state_ = play::State::Stopped;
  bool loaded_ = false;
  bool hasPrevious_ = false;
  bool hasNext_ = false;
  Duration total_{0};
  Duration shown_{0};
};

// "m:ss", or "h:mm:ss" from one hour on; whole seconds, rounded down.
[[nodiscard]] QString FormatTime(std::chrono::nanoseconds t);

}  // namespace tembro::ui
