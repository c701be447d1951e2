#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/error.h"
#include "platform/listeners.h"
#include "play/sequencer.h"
#include "player/play_queue.h"
#include "player/player.h"

namespace tembro::player {

// The volume the user sets, in percent of the usual loudness (0 to
// kMaxVolume), and the built-in synthesizer's gain for it.
inline constexpr int kNormalVolume = 100;
inline constexpr int kMaxVolume = 200;
[[nodiscard]] double GainForVolume(int percent);

// What every surface (the window, the desktop's player controls, the
// settings kept for the next start) shows of the player.
struct Snapshot {
  play::State state = play::State::Stopped;
  // The piece loaded ("" before any), the player's number for it
  // (Player::Loaded::number: a new one for every file opened, also the same
  // file again) and its length.
  std::string path;
  std::uint64_t number = 0;
  std::chrono::nanoseconds length{0};
  // The queue, and the piece of it that plays; none when nothing does or it
  // was taken out of the queue while it played.
  std::vector<std::string> queue;
  std::optional<std::size_t> current;
  // Whether Previous and Next lead to another piece.
  bool hasPrevious = false;
  bool hasNext = false;
  // Repeat one: the piece plays again and again. Loop: the queue goes round
  // (a queue of one piece repeats it). Folder: a single file opened goes on
  // with the rest of its folder.
  bool repeatOne = false;
  bool loop = false;
  bool folder = false;
  int volume = kNormalVolume;
  // The built-in synthesizer's other settings: its SoundFont ("" for the
  // system's), Reverb and Chorus.
  std::string soundFont;
  bool reverb = true;
  bool chorus = true;
  // Where the user listens besides the port.
  Choice output;
  // Counts the moves within a piece (seeks, Previous back to its start), so
  // that a surface can tell a jump of the place.
  std::uint64_t seeks = 0;

  bool operator==(const Snapshot&) const = default;
};

// The rules of playing one piece after another, shared by every surface: the
// queue and where Next and Previous go (Previous returns to the start of a
// piece past its first kBackToStart), the move on at the end of a piece,
// files that cannot be read passed over, Repeat one and Loop, and the volume.
// The surfaces send intents and show the snapshot; they hold no rules.
//
// A session lives on one thread (the window's): every call comes from it and
// every listener runs on it. The player's own news reaches it through `post`.
class Session {
 public:
  static constexpr std::chrono::seconds kBackToStart{3};

  struct Hooks {
    // Runs `fn` later on the session's thread. Required.
    std::function<void(std::function<void()> fn)> post;
    // The files after `path` in its folder, in the order a listing shows
    // them (for Folder); none when empty.
    std::function<std::vector<std::string>(const std::string& path)> restOfFolder;
  };

  Session(Player& player, Hooks hooks);
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // After every change of the snapshot.
  [[nodiscard]] platform::Subscription OnChanged(std::function<void(const Snapshot&)> f);
  // A file that the player opened: it is the piece now loaded.
  [[nodiscard]] platform::Subscription OnLoaded(std::function<void(const Player::Loaded&)> f);
  // A file that could not be opened, with the reader's error; nothing else
  // changed for it.
  [[nodiscard]] platform::Subscription OnLoadFailed(
      std::function<void(const std::string& path, const platform::Error& error)> f);

  [[nodiscard]] const Snapshot& Now() const { return now_; }
  [[nodiscard]] Player& GetPlayer() { return player_; }

  // Opens `paths` as the new queue: the first that loads plays (when
  // `play`) or waits at its start; those before it that cannot be read are
  // reported and left out. When none loads, the queue and the player keep
  // what they had (false). A single file goes on with the rest of its folder
  // under Folder.
  bool Open(std::vector<std::string> paths, bool play);
  // A remembered queue, its piece `current` loaded and waiting at its start
  // (files that are gone are left out). False when none loads.
  bool Restore(const std::vector<std::string>& paths, std::size_t current);
  // The piece `i` of the queue, played when `play`. One that cannot be read
  // is reported and passed over in the direction of `step` (+1 or -1) until
  // one loads (each tried once); false when none does.
  bool Go(std::size_t i, bool play, int step = 1);
  void Next();
  void Previous();

  void Play();
  void Pause();
  void Stop();
  // Moves within the piece that plays.
  void Seek(std::chrono::nanoseconds t);

  // Takes piece `i` out of the queue; the piece that plays stays loaded, and
  // the one that took its place comes next.
  void Remove(std::size_t i);
  void Move(std::size_t from, std::size_t to);

  void SetRepeatOne(bool on);
  void SetLoop(bool on);
  void SetFolder(bool on);
  // Clamped to 0..kMaxVolume; the synthesizer's gain follows.
  void SetVolume(int percent);
  void SetReverb(bool on);
  void SetChorus(bool on);
  // Loads the SoundFont `path` in the background; the snapshot names it once
  // it plays (the player's OnSoundFont says when it cannot).
  void ChangeSoundFont(const std::string& path);

 private:
  bool load(const std::string& path);
  void ended(std::uint64_t piece);
  // Makes the snapshot afresh from the queue, the choices and the player as
  // it is now, sets the player's own loop, and tells the listeners when
  // anything changed.
  void update();
  std::optional<std::size_t> nextIndex() const;

  Player& player_;
  Hooks hooks_;
  PlayQueue queue_;
  // The piece loaded last, and the choices; the snapshot is made from them.
  Player::Loaded piece_;
  bool repeatOne_ = false;
  bool loop_ = false;
  bool folder_ = false;
  int volume_ = kNormalVolume;
  // What the player was last told of its own loop (it starts without).
  bool playerLoops_ = false;
  std::uint64_t seeks_ = 0;
  Snapshot now_;
  // The piece that plays was taken out of the queue.
  bool currentGone_ = false;
  platform::Listeners<Snapshot> changed_;
  platform::Listeners<Player::Loaded> loaded_;
  platform::Listeners<std::string, platform::Error> failed_;
  // Posted work finds the session gone through this.
  std::shared_ptr<Session*> self_;
  std::vector<platform::Subscription> listening_;
};

}  // namespace tembro::player
