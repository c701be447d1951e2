#pragma once

#include <chrono>
#include <cstdint>
#include <functional>

#include <QString>

#include "platform/error.h"
#include "platform/listeners.h"
#include "play/sequencer.h"

class QObject;
class QWidget;

namespace tembro::player {
class Session;
}

namespace tembro::ui {

// The well-known name Tembro takes on the session bus, and its object.
inline constexpr char kMprisService[] = "org.mpris.MediaPlayer2.tembro";
inline constexpr char kMprisPath[] = "/org/mpris/MediaPlayer2";

// What the desktop may ask of the player, and what it reads. Every hook runs
// on the GUI thread and must be set.
struct MprisHooks {
  // The piece that plays: its file ("" before any), a number that changes
  // with every file loaded (also the same file again), and its length.
  struct Piece {
    QString path;
    std::uint64_t number = 0;
    std::chrono::nanoseconds length{0};
  };
  // Repeat: None plays on to the end of the queue, Track repeats the piece,
  // Playlist goes round the queue.
  enum class Repeat { None, Track, Playlist };

  std::function<play::State()> state;
  std::function<void()> play, pause, stop, next, previous;
  // Whether Next and Previous lead anywhere.
  std::function<bool()> hasNext, hasPrevious;
  std::function<std::chrono::nanoseconds()> position;
  // Moves within the piece that plays (0 to its length).
  std::function<void(std::chrono::nanoseconds)> seek;
  std::function<Piece()> piece;
  std::function<Repeat()> repeat;
  std::function<void(Repeat)> setRepeat;
  // The built-in synthesizer's volume, 0 to 1 over its whole control.
  std::function<double()> volume;
  std::function<void(double)> setVolume;
  // Opens a local file as the new queue and plays it; false when it cannot
  // be read (the window says why).
  std::function<bool(const QString& path)> open;
  // Calls `changed` after every change of what the other hooks read, as
  // long as the subscription lives.
  std::function<platform::Subscription(std::function<void()> changed)> watch;
  std::function<void()> raise, quit;
};

// Serves Tembro as an MPRIS media player (org.mpris.MediaPlayer2 and its
// Player interface) at kMprisPath on the session bus, under kMprisService, or
// kMprisService + ".instance<pid>" when another player holds that name.
// Method calls and property reads and writes go to the hooks on the GUI
// thread. Changes are looked for after each call and whenever the hooks say
// (watch); PropertiesChanged names those of PlaybackStatus, LoopStatus,
// Volume, Metadata (with CanPlay, CanPause and CanSeek) and
// CanGoNext/CanGoPrevious; Seeked follows a seek, and a jump of the position
// seen between two looks. The object lives as a child of `owner` and leaves the
// bus with it. Fails, touching nothing, when there is no session bus or it
// takes neither the object nor a name. Call on the GUI thread.
[[nodiscard]] platform::Error ServeMpris(MprisHooks hooks, QObject* owner);

// Hooks onto `session` (the transport, the queue, Repeat one and Loop, the
// volume), and `window` for Raise and Quit (closing it). `session` must
// outlive the MPRIS object.
[[nodiscard]] MprisHooks WindowHooks(QWidget* window, player::Session& session);

}  // namespace tembro::ui
