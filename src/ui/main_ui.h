#pragma once

class QWidget;

namespace tembro::sequencer {
class Sequencer;
}

namespace tembro::ui {

// The progress bar runs from 0 to kProgressScale, which stands for the
// fraction 1 (the whole list); its caption is the percentage.
inline constexpr int kProgressScale = 1'000'000;

// Object names of the controls (for tests and accessibility tools).
inline constexpr char kOpenButton[] = "openButton";
inline constexpr char kStatusLabel[] = "statusLabel";
inline constexpr char kPlayButton[] = "playButton";
inline constexpr char kPauseButton[] = "pauseButton";
inline constexpr char kStopButton[] = "stopButton";
inline constexpr char kLoopCheckBox[] = "loopCheckBox";
inline constexpr char kProgressBar[] = "progressBar";
inline constexpr char kSeparator[] = "separator";

// Builds the content of the main window and returns its root, without a
// parent: the caller sets it as the window's content. `window` is the parent
// of the dialogs of the open-file flow. Every fixed text passes through T.
// Sets the sequencer's OnStateChanged and OnProgress, replacing what they
// held; their widget changes run on the GUI thread (at once when reported
// there, queued otherwise) and are dropped once the content is destroyed.
// The buttons call Play, Pause and Stop, the Loop box SetLoop with its new
// state. `seq` must outlive the content or be destroyed first. `outputChoice`
// (may be null) becomes the row below the separator.
QWidget* BuildMainUI(QWidget* window, sequencer::Sequencer& seq, QWidget* outputChoice = nullptr);

}  // namespace tembro::ui
