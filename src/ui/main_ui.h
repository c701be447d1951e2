#pragma once

#include "ui/control_names.h"
#include "ui/settings.h"

#include <chrono>

#include <QString>
#include <QStringList>

class QWidget;

namespace tembro::player {
class Player;
}

namespace tembro::ui {

// Builds the content of the main window and returns its root, without a
// parent: the caller sets it as the window's content. `window` is the parent
// of the dialogs of the open-file flow. Every fixed text passes through T.
// Sets the player's OnStateChanged (its widget changes run on the GUI thread:
// at once when reported there, queued otherwise, dropped once the content is
// destroyed): the bar and the time label follow the player's Position, read
// on the GUI thread kRefreshHz times a second while playing. The buttons and
// shortcuts call Play, Pause, Stop and Seek, the Loop box SetLoop with its new
// state. A .mid or .midi file dropped on the content opens like a file chosen
// in the dialog. `player` must outlive the content or be closed first. `outputChoice` (may be null)
// becomes a row of its own below the time row.
QWidget* BuildMainUI(QWidget* window, player::Player& player, QWidget* outputChoice = nullptr);

// The queue of `content` (made by BuildMainUI), as the window's Next and
// Previous buttons work it (Previous returns to the start of a piece past its
// first seconds), and whether those buttons lead anywhere.
void NextPiece(QWidget* content);
void PreviousPiece(QWidget* content);
[[nodiscard]] bool HasNextPiece(QWidget* content);
[[nodiscard]] bool HasPreviousPiece(QWidget* content);
// Moves the piece of `content` to `t` (from its start) and shows the place.
void SeekPiece(QWidget* content, std::chrono::nanoseconds t);
// The file `content` plays ("" before any) and the count of files it has
// loaded so far (a new number for every load).
struct Piece {
  QString path;
  int number = 0;
};
[[nodiscard]] Piece CurrentPiece(QWidget* content);

// Opens `path` in `content` (made by BuildMainUI) as a file chosen in the
// dialog: LoadChosenFile, then the label, the buttons and the bar. False when
// it did not open (the error dialog says why).
bool OpenPath(QWidget* content, const QString& path);
// Opens `paths` in `content` as the play queue: the first that can be read
// is loaded (and plays when `play`), those before it are reported and left
// out. False when none opened; the queue and the player then keep what they
// had.
bool OpenPaths(QWidget* content, const QStringList& paths, bool play);

// Puts remembered settings into `content`, and through it into the player:
// Loop, Repeat one, the folder choice, the volume, reverb, chorus, the
// SoundFont (before the player starts: it starts with it) and the folder of
// the open dialogs; with `queue`, also the queue, its current piece loaded
// (not playing; files that are gone are left out).
void ApplySettings(QWidget* content, const Settings& s, bool queue);
// What `content` holds now, into `s` (the window's size and the output are
// the caller's).
void ReadSettings(QWidget* content, Settings* s);

}  // namespace tembro::ui
