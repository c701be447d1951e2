#pragma once

#include <QSize>
#include <QString>
#include <QStringList>

namespace tembro::ui {

// What the player remembers from one start to the next.
struct Settings {
  QString lastFolder;  // of the last file opened
  QSize windowSize;    // invalid: the usual size
  // Where the user listened: "synth", "port", or a destination as
  // "<layer>|<name>".
  QString output = QStringLiteral("synth");
  QString soundFont;  // "" for the system's General MIDI SoundFont
  int volume = 100;   // percent of the usual loudness
  bool reverb = true;
  bool chorus = true;
  bool loop = false;
  bool channels = true;  // the channel panel is shown
  bool repeatOne = false;
  bool folder = false;  // a single file goes on with the rest of its folder
  QStringList queue;
  int queueCurrent = 0;
  bool operator==(const Settings&) const = default;
};

// The settings file: "tembro/settings.ini" in the user's configuration
// folder ($XDG_CONFIG_HOME, else ~/.config).
[[nodiscard]] QString SettingsPath();

// Reads `path`. A missing file gives the defaults; a file that cannot be
// read or is damaged gives the defaults too, with the reason in *problem
// (otherwise left empty). A value of the wrong kind or out of range keeps
// its default.
[[nodiscard]] Settings LoadSettings(const QString& path, QString* problem);

// Writes `s` to `path` (making its folder) unless the file already holds
// exactly that. False with the reason in *problem when it cannot be written.
bool SaveSettings(const QString& path, const Settings& s, QString* problem);

}  // namespace tembro::ui
