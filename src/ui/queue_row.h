#pragma once

#include <functional>
#include <string>
#include <vector>

#include <QWidget>

class QCheckBox;
class QHBoxLayout;
class QListWidget;

namespace tembro::ui {

inline constexpr char kQueueList[] = "queueList";
inline constexpr char kFolderCheckBox[] = "folderCheckBox";
inline constexpr char kRepeatOneCheckBox[] = "repeatOneCheckBox";

// The play queue in the window: the pieces by name, the one that plays in
// bold, in an order the user changes by dragging; a double click plays a
// piece, Delete takes the selected one out. The list is hidden while the
// queue holds one piece or none. Above it, Repeat one (the piece plays
// again instead of the next) and the choice to let a single file that is
// opened go on with the rest of its folder.
class QueueRow : public QWidget {
 public:
  explicit QueueRow(QWidget* parent = nullptr);

  // Intents; each may be empty.
  std::function<void(int index)> onActivate;
  std::function<void(int from, int to)> onMove;
  std::function<void(int index)> onRemove;
  std::function<void(bool on)> onFolder, onRepeatOne;

  // Shows `paths` (their base names, the whole path as a tooltip) with
  // piece `current` (-1: none) in bold.
  void Show(const std::vector<std::string>& paths, int current);
  void SetFolder(bool on);
  [[nodiscard]] bool Folder() const;
  // Puts `w` at the right end of the line of Repeat one (the row owns it).
  void AddToChoices(QWidget* w);
  void SetRepeatOne(bool on);
  [[nodiscard]] bool RepeatOne() const;

 private:
  QCheckBox* repeatOne_;
  QCheckBox* folder_;
  QHBoxLayout* choices_;
  QListWidget* list_;
  // Set while Show fills the list: its own changes are no moves.
  bool filling_ = false;
};

// The MIDI files (IsMidiFileName) of the folder of `path` whose names sort
// after its own, in that order (case-insensitively, numbers by value as a
// file manager sorts them).
[[nodiscard]] std::vector<std::string> RestOfFolder(const std::string& path);

}  // namespace tembro::ui
