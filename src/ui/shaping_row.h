#pragma once

#include <array>
#include <functional>
#include <memory>

#include <QWidget>

#include "load/song.h"
#include "play/shaper.h"

class QCheckBox;
class QDialog;
class QGridLayout;
class QPushButton;
class QSpinBox;

namespace tembro::ui {

// Object names (for tests and accessibility tools). The dialog's boxes are
// "mute1" .. "mute16" and "solo1" .. "solo16", by channel number.
inline constexpr char kChannelsButton[] = "channelsButton";
inline constexpr char kChannelsDialog[] = "channelsDialog";
inline constexpr char kTransposeBox[] = "transposeBox";
inline constexpr char kTempoBox[] = "tempoBox";
inline constexpr char kTempoReset[] = "tempoReset";

// The row that shapes the music: the Channels... button (a dialog with Mute
// and Solo for each channel the file uses), Transpose in semitones and Tempo
// in percent with its reset. Disabled until a file is loaded; every control
// is reached with Tab, the dialog also with the C key.
class ShapingRow : public QWidget {
 public:
  explicit ShapingRow(QWidget* parent = nullptr);

  // Intents; each may be empty. Not called by Reset.
  std::function<void(play::Shaping)> onShaping;
  std::function<void(int percent)> onTempo;

  // A file was loaded: every setting back to its default and the dialog
  // listing `song`'s channels (none when null).
  void Reset(std::shared_ptr<const load::SongInfo> song);
  // Shows the channels dialog (when enabled).
  void OpenChannels();

 private:
  void rebuildChannels();
  void changed();

  std::shared_ptr<const load::SongInfo> song_;
  QPushButton* channels_;
  QSpinBox* transpose_;
  QSpinBox* tempo_;
  QPushButton* reset_;
  QDialog* dialog_;
  QGridLayout* grid_;
  std::array<QCheckBox*, 16> mute_{};
  std::array<QCheckBox*, 16> solo_{};
};

// What the channels dialog calls channel `channel` (0 to 15): "N. Drums" for
// channel 10, otherwise "N. <General MIDI program name>", with " (track
// name)" where the file names its track.
[[nodiscard]] QString ChannelTitle(uint8_t channel, const load::ChannelInfo& info);

}  // namespace tembro::ui
