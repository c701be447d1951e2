#pragma once

#include <functional>

#include <QString>
#include <QWidget>

#include "player/session.h"

class QCheckBox;
class QLabel;
class QPushButton;
class QSlider;

namespace tembro::ui {

inline constexpr char kSoundFontButton[] = "soundFontButton";
inline constexpr char kSoundFontLabel[] = "soundFontLabel";
inline constexpr char kVolumeSlider[] = "volumeSlider";
inline constexpr char kReverbCheckBox[] = "reverbCheckBox";
inline constexpr char kChorusCheckBox[] = "chorusCheckBox";

// The built-in synthesizer's sound: the SoundFont... button (a dialog for
// .sf2 and .sf3 files) with the name of the SoundFont in use, the volume in
// percent of the usual loudness (0 to kMaxVolume), Reverb and Chorus.
class SoundRow : public QWidget {
 public:
  explicit SoundRow(QWidget* parent = nullptr);

  // Intents; each may be empty. Not called by the setters.
  std::function<void(const QString& path)> onSoundFont;
  std::function<void(int percent)> onVolume;
  std::function<void(bool on)> onReverb, onChorus;

  // Shows the SoundFont in use ("" for the system's own).
  void ShowSoundFont(const QString& path);
  void SetVolume(int percent);
  void SetReverb(bool on);
  void SetChorus(bool on);
  [[nodiscard]] int Volume() const;
  [[nodiscard]] bool Reverb() const;
  [[nodiscard]] bool Chorus() const;
  // The folder the SoundFont dialog opens in.
  void SetFolder(const QString& folder) { folder_ = folder; }

  static constexpr int kMaxVolume = player::kMaxVolume;

 private:
  void choose();

  QPushButton* choose_;
  QLabel* name_;
  QSlider* volume_;
  QCheckBox* reverb_;
  QCheckBox* chorus_;
  QString folder_;
  bool setting_ = false;
};

inline constexpr char kSoundFontDialog[] = "soundFontDialog";

}  // namespace tembro::ui
