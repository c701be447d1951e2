#pragma once

class QMainWindow;

namespace tembro::deliver {
class Output;
}
namespace tembro::play {
class Sequencer;
}

namespace tembro::ui {

// Object name of the window's status line (for tests).
inline constexpr char kStatusLine[] = "statusLine";

// Follows the output's status on the GUI thread: when its port stops
// responding, playback stops and the window's status line says "MIDI output
// stopped responding"; when the port is back, it says "MIDI output
// reconnected". The status line (the window's status bar) appears with the
// first such notice. Reports that arrive after the window is gone are
// dropped. `seq` and `out` must outlive the window, or the caller clears the
// output's status receiver first.
void WatchOutput(QMainWindow* window, play::Sequencer& seq, deliver::Output& out);

}  // namespace tembro::ui
