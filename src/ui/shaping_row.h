#pragma once

#include <functional>

#include <QWidget>

class QPushButton;
class QSpinBox;

namespace tembro::ui {

// Object names (for tests and accessibility tools).
inline constexpr char kChannelsButton[] = "channelsButton";
inline constexpr char kTransposeBox[] = "transposeBox";
inline constexpr char kTempoBox[] = "tempoBox";
inline constexpr char kTempoReset[] = "tempoReset";

// The row that shapes the music: the Channels button (checkable: shows or
// hides the channel panel, also with the C key), Transpose in semitones and
// Tempo in percent with its reset. Disabled until a file is loaded; every
// control is reached with Tab.
class ShapingRow : public QWidget {
 public:
  explicit ShapingRow(QWidget* parent = nullptr);

  // Intents; each may be empty. Not called by Reset or SetChannelsShown.
  std::function<void(int semitones)> onTranspose;
  std::function<void(int percent)> onTempo;
  std::function<void(bool shown)> onChannelsShown;

  // A file was loaded: Transpose and Tempo back to their defaults.
  void Reset();
  // Whether the Channels button is down (the panel is wanted).
  void SetChannelsShown(bool shown);
  [[nodiscard]] bool ChannelsShown() const;

 private:
  QPushButton* channels_;
  QSpinBox* transpose_;
  QSpinBox* tempo_;
  QPushButton* reset_;
};

}  // namespace tembro::ui
