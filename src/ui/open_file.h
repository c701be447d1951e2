#pragma once

#include <string>
#include <string_view>

class QLabel;
class QProgressBar;
class QPushButton;
class QString;
class QWidget;

namespace tembro::sequencer {
class Sequencer;
}

namespace tembro::ui {

// The Open button's tap: shows a file dialog over `window` that lists folders
// and files whose extension is ".mid" or ".midi" in any letter case, and
// returns. Choosing a file goes on with LoadChosenFile; cancelling changes
// nothing.
void OpenFile(QWidget* window, sequencer::Sequencer& seq, QLabel* status, QPushButton* play,
              QProgressBar* bar);

// Loads `path` with midi::ReadFile. On failure shows an error dialog over
// `window` with the error's text (first letter in upper case) and changes
// nothing else. Otherwise stops the sequencer, hands it the new list, shows
// "<base name> (<count> events)", enables Play and sets the bar to 0.
void LoadChosenFile(const QString& path, QWidget* window, sequencer::Sequencer& seq, QLabel* status,
                    QPushButton* play, QProgressBar* bar);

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
