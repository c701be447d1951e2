#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "deliver/layers/layer.h"
#include "deliver/port_target.h"
#include "deliver/synth/synth.h"
#include "load/channel_timeline.h"
#include "load/song.h"
#include "platform/error.h"
#include "platform/listeners.h"
#include "play/outlet.h"
#include "play/sequencer.h"
#include "play/shaper.h"

namespace tembro::deliver {
class FanOut;
}
namespace tembro::layers {
class Out;
}

namespace tembro::player {

// Where the user listens, besides the port "Tembro", which always carries
// the music.
struct Choice {
  enum class Kind { Synth, Destination, PortOnly };
  Kind kind = Kind::PortOnly;
  layers::Destination destination;  // for Kind::Destination
  bool operator==(const Choice&) const = default;
};

// What the player says about its outputs, for the status line.
enum class Notice {
  PortStalled,     // the port "Tembro" stopped taking messages; the music goes
                   // on where the user listens
  PortRestored,    // the port takes messages again
  OutputStalled,   // the output the user listens to stopped taking messages:
                   // playback stopped
  OutputRestored,  // that output takes messages again
  SynthRestored,   // the built-in synthesizer plays again after its audio
                   // device went away
};

// How the player reaches the MIDI layers: the virtual port "Tembro" (open),
// the layer it is on, and how destinations are listed and opened. The calls
// run on the player's control thread and may take a while.
struct Layers {
  std::shared_ptr<layers::Out> port;
  bool portOnJack = false;
  // Every destination the layers offer, Tembro's own ports excepted.
  std::function<std::vector<layers::Destination>()> list;
  // An output port to `d` of a client of Tembro's own, not opened yet; null
  // when it cannot be made.
  std::function<std::shared_ptr<layers::Out>(const layers::Destination& d)> open;
  // Closes what the layers hold, after every port is closed.
  std::function<void()> close;
};

struct PlayerOptions {
  // The built-in synthesizer; its sound goes to JACK when the port is on
  // JACK (Offline, for tests, is kept).
  synth::Options synth;
  deliver::PortTargetOptions port;
  deliver::PortTargetOptions destination;
};

// The player without its window: owns the song, the sequencer, the outputs
// (the port "Tembro", the built-in synthesizer, a chosen destination, each a
// target behind its own queue) and every policy that is not drawing: what
// opening a file resets, what a stalled output does, the order of closing.
// The transport calls are meant for one controlling thread (the GUI thread)
// and never wait on an output.
class Player {
 public:
  Player(Layers layers, PlayerOptions options);
  Player(const Player&) = delete;
  Player& operator=(const Player&) = delete;
  // Close.
  ~Player();

  // What the player says, to any number of listeners each (a listener stays
  // as long as its Subscription). Listeners are called one at a time, in the
  // order things happened, on the player's thread "tembro-notify", never with
  // a lock held: they may call into the Player. They should return promptly.
  // Every state change of the transport.
  [[nodiscard]] platform::Subscription OnStateChanged(std::function<void(play::State)> f);
  // The end of the file without Loop, after its Stopped: `piece` is the
  // Loaded::number of the file that ended.
  [[nodiscard]] platform::Subscription OnEnded(std::function<void(std::uint64_t piece)> f);
  // The synthesizer's status after each change.
  [[nodiscard]] platform::Subscription OnSynthStatus(std::function<void(synth::Status)> f);
  // The choice in force after each change; `error` says why a choice was not
  // taken ("" when it was taken as asked).
  [[nodiscard]] platform::Subscription OnChoice(
      std::function<void(Choice current, std::string error)> f);
  // Notices about the outputs; none comes before Start.
  [[nodiscard]] platform::Subscription OnNotice(std::function<void(Notice)> f);
  // The outcome of ChangeSoundFont: the path and "" once it plays, or why it
  // could not be loaded (the old one plays on).
  [[nodiscard]] platform::Subscription OnSoundFont(
      std::function<void(std::string path, std::string error)> f);

  // Starts the built-in synthesizer (it joins when ready; until then the
  // choice reads Synth and it plays nothing).
  void Start();

  // What a loaded file is.
  struct Loaded {
    std::string path;
    // Counts the files opened so far, this one included.
    std::uint64_t number = 0;
    std::size_t events = 0;
    std::chrono::nanoseconds total{0};
    std::shared_ptr<const load::SongInfo> song;
    // The voices and Note Ons of each channel by time, for the channel panel.
    std::shared_ptr<const load::ChannelTimeline> timeline;
  };
  // Loads `path`. On failure nothing changes and the reader's error comes
  // back ("cannot read MIDI file ..."). Otherwise playback stops, the
  // shaping and the tempo return to their defaults and the file is the one
  // that plays.
  [[nodiscard]] platform::Result<Loaded> OpenFile(const std::string& path);

  void Play();
  void Pause();
  void Stop();
  void Seek(std::chrono::nanoseconds t);
  void SetLoop(bool on);
  void SetShaping(play::Shaping s);
  void SetTempo(int percent);
  play::State GetState() const;
  // What an export renders (render::Job): the loaded file's playback list
  // (null before any file), the shaping and the tempo in force, and the
  // built-in synthesizer's settings (SoundFont, loudness, effects, sample
  // rate; its `audio` says where the player's own sound goes). Called on the
  // controlling thread.
  load::PlaybackList Events() const;
  play::Shaping GetShaping() const;
  int GetTempo() const;
  synth::Options RenderOptions() const;
  std::chrono::nanoseconds Position() const;
  std::chrono::nanoseconds Total() const;

  // Lists the destinations afresh on the control thread; `done` receives
  // them there.
  void ListDestinations(std::function<void(std::vector<layers::Destination>)> done);
  // Switches where the user listens, on the control thread: the previous
  // output is silenced and let go, then the new one gets everything from then
  // on. A destination that cannot be opened, or the synthesizer when it
  // cannot play, leaves the choice as it was and says why through OnChoice.
  void Choose(Choice choice);
  Choice Current() const;
  synth::Status SynthStatus() const;

  // How the built-in synthesizer sounds; kept for a synthesizer started
  // later (after its audio device came back).
  struct Sound {
    std::string soundFont;  // "" for the system's General MIDI SoundFont
    double gain = synth::kDefaultGain;
    bool reverb = true;
    bool chorus = true;
  };
  Sound GetSound() const;
  // Loads `path` in the background while the current SoundFont plays on;
  // then it takes over at the same place (OnSoundFont says how it went).
  void ChangeSoundFont(const std::string& path);
  void SetGain(double gain);
  void SetReverb(bool on);
  void SetChorus(bool on);
  // The synthesizer (tests, benchmarks); null before Start.
  std::shared_ptr<synth::Synth> Synth() const;
  // The sequencer and its way out (tests, benchmarks); the window goes
  // through the Player.
  play::Sequencer& Sequencer() { return *seq_; }
  play::Outlet& Outlet();
  // Waits until every output has handed on what it was given (tests).
  bool Flush(std::chrono::steady_clock::time_point deadline);

  // Stops playback (silencing every output), silences and closes the chosen
  // output and the port, ends the synthesizer and closes the layers, each
  // bounded; what does not answer is left behind on
  // purpose (platform::LeftBehind). A second call does nothing.
  void Close();

 private:
  // Tests of what listens to the player report through it.
  friend class PlayerProbe;
  class FanOutOutlet;
  class Control;
  class Notifier;
  struct Listening;

  void onPortEvent(deliver::PortEvent e);
  void onDestinationEvent(deliver::PortEvent e);
  // `generation`: of the synthesizer that reports (startSynth).
  void onSynthStatus(int generation, synth::Status s);
  // Starts a synthesizer (on `onlyDriver` alone when not empty) and makes it
  // the current one; the one it replaces is closed.
  std::shared_ptr<synth::Synth> startSynth(const std::string& onlyDriver);
  // The control thread's idle work: after the synthesizer's audio device
  // went away, tries it again now and then. Returns how long to wait.
  std::chrono::nanoseconds retrySynth();
  // On the control thread: the synthesizer `s` is back; it is the output
  // again when it was at the loss and the user chose nothing since.
  void synthBack(const std::shared_ptr<synth::Synth>& s);
  // Keeps a change of the synthesizer's sound for later synthesizers
  // (`keep`, under the lock) and applies it to the current one.
  void changeSound(const std::function<void(synth::Options&)>& keep,
                   const std::function<void(synth::Synth&)>& apply);
  // On the control thread.
  void choose(const Choice& choice);
  void leave(std::shared_ptr<deliver::Target> old);
  void notice(Notice n);
  // Tells the synthesizer's status to its listeners.
  void reportSynthStatus(synth::Status s);
  // Hands `call` to the listeners' thread.
  void tell(std::function<void(Listening&)> call);
  // After a switch to the port alone: a port that has stalled stops the
  // music, as it would have had it been chosen then.
  void checkPortChosen();

  Layers layers_;
  PlayerOptions options_;
  // The listeners, and the thread that calls them: made first, so that they
  // outlive everything that tells them something.
  std::shared_ptr<Listening> listeners_;
  std::unique_ptr<Notifier> notifier_;
  // The loaded file's list; set and read on the controlling thread.
  load::PlaybackList events_;
  std::shared_ptr<deliver::PortTarget> port_;
  // Shared with the sequencer's playback thread (see FanOutOutlet).
  std::shared_ptr<deliver::FanOut> fanOut_;
  std::shared_ptr<FanOutOutlet> outlet_;
  std::unique_ptr<play::Sequencer> seq_;
  std::unique_ptr<Control> control_;
  // Files opened so far; read on the playback thread at the end of a file.
  std::atomic<std::uint64_t> opened_{0};

  // Guards the choice and the synthesizer's status.
  mutable std::mutex mu_;
  Choice current_;
  std::shared_ptr<synth::Synth> synth_;
  synth::Status synthStatus_;
  // Counts the synthesizers started; statuses of older ones are ignored.
  int synthGeneration_ = 0;
  // After its audio device went away: retrying `lostDriver_`, an attempt
  // under way (`synthTrying_`) or the next one due at `nextSynthTry_`.
  bool synthLost_ = false;
  bool synthTrying_ = false;
  std::string lostDriver_;
  std::chrono::steady_clock::time_point nextSynthTry_;
  // It was the chosen output when it went away.
  bool synthWanted_ = false;

  // Held while a notice from an output is acted on; notices do nothing
  // before Start and once `closing_` is set.
  std::mutex noticeMu_;
  bool started_ = false;
  bool closing_ = false;
  // The chosen destination stopped taking messages and playback stopped for
  // it: the port's own stall (often just after, on the same server) must not
  // then say that the music goes on. Cleared when it is restored or another
  // output is chosen.
  bool destinationStalled_ = false;
  bool closed_ = false;
};

}  // namespace tembro::player
