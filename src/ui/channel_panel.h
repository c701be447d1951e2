#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include <QScrollArea>
#include <QString>

#include "load/channel_timeline.h"
#include "load/song.h"

class QCheckBox;
class QGridLayout;
class QLabel;

namespace tembro::ui {

class ActivityMeter;

// Object names (for tests and accessibility tools). Each channel's row holds
// "voiceN" (its instrument now), "trackN" (its track name), "meterN" (an
// ActivityMeter), "muteN" and "soloN", N being the channel number 1 to 16.
inline constexpr char kChannelPanel[] = "channelPanel";

// One row per channel the loaded file uses: the channel number, the General
// MIDI instrument now playing on it with its bank when not 0 ("Drums" on
// channel 10), the file's track name, an activity meter, and Mute and Solo.
//
// It follows the places the window shows (ShowAt, at the window's steady
// refresh, never per event): the instruments in force there, and on each
// meter the loudest Note On since the place shown before, falling to dark
// over kFallTime of music. A place behind the last one, or more than kJump
// ahead of it, starts the meters afresh. The meters are dark while the music
// does not play, and on a channel muted or silenced by another's Solo. A
// label changes only when its text does, a meter only when its level does.
class ChannelPanel : public QScrollArea {
 public:
  using Duration = std::chrono::nanoseconds;

  explicit ChannelPanel(QWidget* parent = nullptr);

  // The Mute and Solo boxes changed: bit n stands for channel n (0 to 15).
  // May be empty; not called by Reset.
  std::function<void(uint16_t muted, uint16_t solo)> onChannels;

  // A file was loaded: a row for each channel `song` uses (none when null),
  // every box clear, shown at the start. `timeline` may be null (no
  // instruments followed, meters dark).
  void Reset(std::shared_ptr<const load::SongInfo> song,
             std::shared_ptr<const load::ChannelTimeline> timeline);
  // The place the window shows now.
  void ShowAt(Duration place);
  // Whether the music plays (meters light only then).
  void SetPlaying(bool playing);
  // Shown when asked and there is a row to show; hidden otherwise.
  void SetWanted(bool wanted);

  static constexpr Duration kFallTime = std::chrono::milliseconds(500);
  static constexpr Duration kJump = std::chrono::seconds(1);

 protected:
  // Space toggles a focused Mute or Solo box instead of reaching the
  // window's Play/Pause shortcut.
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  struct Row {
    QLabel* voice = nullptr;
    ActivityMeter* meter = nullptr;
    QCheckBox* mute = nullptr;
    QCheckBox* solo = nullptr;
    std::optional<load::Voice> shown;
  };

  void rebuild();
  void boxesChanged();
  void showVoices(Duration place);
  void darkenMeters();
  [[nodiscard]] bool audible(uint8_t channel) const;
  void updateVisibility();

  std::shared_ptr<const load::SongInfo> song_;
  std::shared_ptr<const load::ChannelTimeline> timeline_;
  QWidget* gridWidget_ = nullptr;
  QGridLayout* grid_ = nullptr;
  std::array<Row, 16> rows_{};
  uint16_t muted_ = 0;
  uint16_t solo_ = 0;
  bool wanted_ = true;
  bool playing_ = false;
  bool hasRows_ = false;
  Duration place_{0};
  // The place the meters last took notes up to; empty: start afresh.
  std::optional<Duration> metered_;
};

// What channel `channel` (0 to 15) is called in accessible names: "N. Drums"
// for channel 10, otherwise "N. <General MIDI name of its first program>",
// with " (track name)" where the file names its track.
[[nodiscard]] QString ChannelTitle(uint8_t channel, const load::ChannelInfo& info);

// The instrument shown for `voice` on `channel`: "Drums" on channel 10,
// otherwise its General MIDI name; " (bank MSB)" or " (bank MSB:LSB)" follows
// when its bank is not 0.
[[nodiscard]] QString VoiceText(uint8_t channel, const load::Voice& voice);

}  // namespace tembro::ui
