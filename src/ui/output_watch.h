#pragma once

class QMainWindow;

namespace tembro::player {
class Player;
}

namespace tembro::ui {

// Object name of the window's status line (for tests).
inline constexpr char kStatusLine[] = "statusLine";

// Shows the player's notices about its outputs in the window's status line
// (its status bar, which appears with the first one), on the GUI thread:
// "MIDI output stopped responding" when the output the user listens to
// stopped (the player has stopped playback), "The Tembro port stopped
// responding; the music goes on" when only the port did while the user listens
// elsewhere, "MIDI output reconnected" when either is back. Listens to the
// player's notices until the window is gone; call before the player's Start.
void WatchOutput(QMainWindow* window, player::Player& player);

}  // namespace tembro::ui
