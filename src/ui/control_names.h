#pragma once

namespace tembro::ui {

// The window's size at the first start (later starts take the size it was
// left at): every row fits, also the line of lyrics, the file's information (up to
// three lines) and a few rows of the channel panel.
inline constexpr int kFirstWidth = 500;
inline constexpr int kFirstHeight = 420;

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
inline constexpr char kPreviousButton[] = "previousButton";
inline constexpr char kNextButton[] = "nextButton";
inline constexpr char kProgressBar[] = "progressBar";
inline constexpr char kTimeLabel[] = "timeLabel";
inline constexpr char kSeparator[] = "separator";

}  // namespace tembro::ui
