#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <QString>
#include <QStringList>

#include "player/player.h"

class QObject;
class QWidget;

namespace tembro::ui {

// The Open button's tap: shows a file dialog over `window` that lists folders
// and MIDI files (IsMidiFileName) in any letter case, starting in `folder`
// (none: the dialog's own choice), and returns. Choosing one file or more
// calls `chosen` with their paths, unless `context` is gone by then;
// cancelling changes nothing.
void OpenFile(QWidget* window, QObject* context, const QString& folder,
              std::function<void(const QStringList&)> chosen);

// What the window shows of a loaded file.
struct LoadedFile {
  QString label;                               // "<base name> (<count> events)"
  QString name;                                // "<base name>"
  QString tail;                                // " (<count> events)"
  QString path;                                // as chosen
  std::chrono::nanoseconds total;              // the time of its last event
  std::shared_ptr<const load::SongInfo> song;  // its channels and words
};

// What the window shows of a file the player opened.
[[nodiscard]] LoadedFile DescribeLoaded(const player::Player::Loaded& loaded);

// Shows `message` (first letter in upper case) in the error dialog over
// `window`, without waiting for it to be dismissed.
void ShowError(QWidget* window, const QString& message);

// Whether the name ends in ".mid", ".midi", ".kar" (karaoke) or ".rmi" (RIFF
// MIDI), in any letter case.
[[nodiscard]] bool IsMidiFileName(const QString& path);

// The last element of `path`; both '/' and '\\' separate elements, trailing
// separators are ignored and a leading drive ("C:") is dropped. "." for an
// empty path, "/" for a path of separators only.
[[nodiscard]] std::string BaseName(std::string_view path);

// `text` with its first character in upper case.
[[nodiscard]] QString CapitalizeFirst(const QString& text);

// Object names of the dialogs (for tests).
inline constexpr char kOpenDialog[] = "openFileDialog";
inline constexpr char kErrorDialog[] = "errorDialog";

}  // namespace tembro::ui
