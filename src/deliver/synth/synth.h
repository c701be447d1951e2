#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace tembro::synth {

// Why the built-in synthesizer does not sound.
enum class Reason {
  None,
  NoSoundFont,      // no SoundFont file found, or the file is not a usable SoundFont
  NoAudioDevice,    // no audio driver could be opened
  AudioDeviceLost,  // the audio device stopped taking sound while playing
};

// Where the synthesizer stands. Loading: it is starting (messages are
// dropped); Ready: it plays what it is sent; CannotPlay: silent for good, with
// the reason and the underlying library's own text in `detail` (may be "").
struct Status {
  enum class Kind { Loading, Ready, CannotPlay };
  Kind kind = Kind::Loading;
  Reason reason = Reason::None;
  std::string detail;
};

// Where the sound goes.
enum class Audio {
  Desktop,  // the desktop's sound server (PulseAudio, also PipeWire's), else ALSA
  Jack,     // a JACK client on the current server (JACK_DEFAULT_SERVER), else as Desktop
  Offline,  // no audio driver: the caller pulls sound with Render (tests, benchmarks)
};

// What an audio driver calls for each buffer it plays, with the `data` it was
// opened with: fills `nout` output buffers and `nfx` effect buffers (nfx may
// be 0: the effects are then mixed into the outputs) of `len` frames each,
// all zeroed before the call. Returns 0. The same shape as FluidSynth's
// fluid_audio_func_t.
using RenderCallback = int (*)(void* data, int len, int nfx, float* fx[], int nout, float* out[]);

// Opens and closes the audio drivers the synthesizer plays through. Both empty
// (the default): FluidSynth's own drivers. A test puts a driver of its own
// here to call the render callback itself, also after the Synth is gone.
struct AudioDrivers {
  // Opens driver `name` ("jack", "pulseaudio" or "alsa", tried in that order)
  // to call `render` with `data` until closed; returns its handle, or nullptr
  // with the reason in *error. Called on the synthesizer's own thread.
  std::function<void*(std::string_view name, RenderCallback render, void* data, std::string* error)>
      open;
  // Closes a handle `open` returned. Never called for a driver whose device
  // went away: that one is left behind (platform::LeaveBehind).
  std::function<void(void* driver)> close;
};

// The default gain (FluidSynth's own is 0.2): the forte piano pieces of a
// corpus of real files reach about -18 dBFS RMS over their loudest 10 ms at
// this gain, as loud as commercial piano recordings; denser files are kept
// under the ceiling by the limiter.
inline constexpr double kDefaultGain = 0.7;
// The loudest gain the volume control reaches (FluidSynth allows up to 10).
inline constexpr double kMaxGain = 2.0;
// The limiter's ceiling (linear: -1.1 dBFS) and its release time constant (s).
inline constexpr float kCeiling = 0.88F;
inline constexpr double kLimiterRelease = 0.1;

struct Options {
  Audio audio = Audio::Desktop;
  // A SoundFont file; empty: the system's General MIDI SoundFont (FindSoundFont).
  std::string soundFont;
  // The JACK client's name; its audio outputs are connected to the system's
  // playback ports.
  std::string jackClientName = "Tembro synthesizer";
  // Sample rate for the desktop drivers and offline rendering; JACK imposes its own.
  int sampleRate = 48000;
  // The desktop drivers' buffering: ALSA keeps `periods` buffers of
  // `periodFrames` frames, PulseAudio one buffer of both together (4 x 256 at
  // 48 kHz: about 21 ms either way).
  int periodFrames = 256;
  int periods = 4;
  // A driver that has not asked for sound for this long counts as gone.
  std::chrono::milliseconds stallLimit{1000};
  // FluidSynth's master gain (linear): the loudness of the whole output.
  double gain = kDefaultGain;
  // Whether a peak limiter keeps the output under kCeiling.
  bool limit = true;
  // FluidSynth's reverb and chorus.
  bool reverb = true;
  bool chorus = true;
  // Only this audio driver ("jack", "pulseaudio" or "alsa"); empty: the
  // usual order (what reopening a lost device uses: the same server again).
  std::string onlyDriver;
  // How audio drivers are opened (tests); the default is FluidSynth's own.
  AudioDrivers drivers;
  // The outcome of each ChangeSoundFont: the path asked for and "" once it
  // plays, or why it could not be loaded (the old one then plays on). Called
  // on the synthesizer's own thread (offline: the caller's); returns
  // promptly and never destroys the Synth.
  std::function<void(const std::string& path, const std::string& error)> onSoundFont;
};

// The first of FluidSynth's default SoundFont and the General MIDI SoundFonts
// Debian's soundfont packages register (default-GM.sf2, default-GM.sf3) that
// exists; "" when there is none.
std::string FindSoundFont();

// The built-in synthesizer: FluidSynth with a General MIDI SoundFont, its
// sound sent out through FluidSynth's own audio drivers. Start returns at
// once; the audio device is opened and the SoundFont loaded on a thread of
// the synthesizer's own, and the status callback reports the outcome. A lost
// audio device (no request for sound within Options::stallLimit, or the
// driver's own error) turns it into CannotPlay(AudioDeviceLost); it never
// affects anything else: such a driver is never closed (closing one can wait
// for good or crash inside the audio library) but left behind, together with
// the FluidSynth synthesizer it renders from, and after the Synth is gone it
// only gets silence. Send and Silence may be called from any thread. The
// synthesizer's own thread is named "tembro-synth" (the threads FluidSynth,
// OpenMP and JACK start from it inherit that name), the thread of a desktop
// audio driver (PulseAudio, ALSA) "tembro-audio" from its first call; JACK's
// process thread is not renamed.
class Synth {
 public:
  // `onStatus` (may be empty) is called on the synthesizer's own thread for
  // each change after the initial Loading, at most once with CannotPlay. It
  // returns promptly and never destroys the Synth.
  static std::unique_ptr<Synth> Start(Options options, std::function<void(Status)> onStatus);

  Synth(const Synth&) = delete;
  Synth& operator=(const Synth&) = delete;
  // Waits until `deadline` for loading to finish (a SoundFont load cannot be
  // cut short), then closes the audio driver and frees the FluidSynth
  // synthesizer; a driver left behind keeps both, and renders silence from
  // then on. A thread that has not returned by then (opening a device can
  // wait for good) is left behind (platform::LeaveBehind) and reports no
  // more; returns false then. No status is reported after Close returns.
  bool Close(std::chrono::steady_clock::time_point deadline);
  // Close, waiting up to kCloseLimit.
  ~Synth();
  static constexpr std::chrono::milliseconds kCloseLimit{2000};

  Status GetStatus() const;
  // The audio driver it plays through ("jack", "pulseaudio", "alsa"); empty
  // before one opened, and offline.
  std::string Driver() const;
  // Applies one complete MIDI message (channel voice and mode messages, system
  // exclusive); other messages are ignored, and so is everything unless Ready.
  void Send(std::span<const uint8_t> msg);
  // As Send, for a message whose time is `at`: with an audio driver it
  // sounds from the 64-frame block of that time, one buffer of the driver
  // later (a constant latency instead of a whole buffer of jitter);
  // offline, at once.
  void SendAt(std::span<const uint8_t> msg, std::chrono::steady_clock::time_point at);
  // Ends every sounding voice at once, on every channel (Pause and Stop), and
  // keeps the output at zero until the next note starts or the reverb and
  // chorus tails have died away.
  void Silence();
  // The loudness (FluidSynth's gain, linear, clamped to 0..kMaxGain) and the
  // effects, from the next buffer on; kept for a SoundFont loaded later.
  void SetGain(double gain);
  void SetReverb(bool on);
  void SetChorus(bool on);
  // Loads the SoundFont `path` in the background while the current one plays
  // on; once loaded it takes over, the channels keeping their programs,
  // controllers and pitch bend, and the keys held down sounding on from the
  // new SoundFont (what only rings, a released note or a tail, ends). The
  // outcome goes to Options::onSoundFont. Offline, it happens before this
  // returns. Ignored unless Ready.
  void ChangeSoundFont(std::string path);
  // Voices sounding now (for tests and benchmarks).
  int ActiveVoices() const;
  // Offline only: renders left.size() frames (right.size() must match) through
  // the same path the audio drivers use. Does nothing in the other modes.
  void Render(std::span<float> left, std::span<float> right);
  // The sample rate the synthesizer renders at.
  double SampleRate() const;

 private:
  struct Impl;
  explicit Synth(std::shared_ptr<Impl> impl);
  std::shared_ptr<Impl> impl_;
  bool closed_ = false;
  bool clean_ = true;
};

}  // namespace tembro::synth
