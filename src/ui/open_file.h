#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <QString>
#include <QStringList>

class QObject;
class QWidget;

namespace tembro::load {
struct SongInfo;
}

namespace tembro::player {
class Player;
}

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

// Opens `path` in the player. On failure shows an error dialog over `window`
// with the error's text (first letter in upper case), changes nothing else and
// returns nothing. Otherwise returns what the window shows of the file.
[[nodiscard]] std::optional<LoadedFile> LoadChosenFile(const QString& path, QWidget* window,
                                                       player::Player& player);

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
