#pragma once

#include "ui/control_names.h"
#include "ui/settings.h"

#include <QString>
#include <QStringList>

class QWidget;

namespace tembro::player {
class Player;
class Session;
}  // namespace tembro::player

namespace tembro::ui {

// Builds the content of the main window and returns its root, without a
// parent: the caller sets it as the window's content. `window` is the parent
// of the dialogs of the open-file flow. Every fixed text passes through T.
// The content shows `session`'s snapshot and the pieces it loads, and sends
// it what the user asks (the buttons and shortcuts, Loop, Repeat one, the
// folder choice, the volume, the queue); the bar and the time label follow
// the player's Position, read on the GUI thread kRefreshHz times a second
// while playing. A .mid or .midi file dropped on the content opens like a
// file chosen in the dialog. `session` must outlive the content.
// `outputChoice` (may be null) becomes a row of its own below the time row.
QWidget* BuildMainUI(QWidget* window, player::Session& session, QWidget* outputChoice = nullptr);

// Opens `paths` through `session` as the play queue: the first that can be
// read is loaded (and plays when `play`), those before it are reported in the
// error dialog of the window made by BuildMainUI and left out. False when
// none opened; the queue and the player then keep what they had.
bool OpenPaths(player::Session& session, const QStringList& paths, bool play);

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
