#include "deliver/synth/synth.h"

#include <fluidsynth.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "deliver/synth/limiter.h"
#include "midilib/constants.h"
#include "midilib/message.h"
#include "platform/left_behind.h"
#include "platform/quiet_layers.h"
#include "platform/thread_name.h"

namespace tembro::synth {
namespace {

using Clock = std::chrono::steady_clock;

int64_t nowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch())
      .count();
}

// FluidSynth writes its messages to standard error unless told otherwise. Its
// errors on a thread that is setting the synthesizer up are kept for the
// status; everything else is dropped.
thread_local std::string* tCapture = nullptr;

void onFluidLog(int level, const char* message, void*) {
  if (tCapture == nullptr || message == nullptr) return;
  if (level != FLUID_PANIC && level != FLUID_ERR) return;
  if (!tCapture->empty()) *tCapture += "; ";
  *tCapture += message;
}

void installLogHandlers() {
  static std::once_flag once;
  std::call_once(once, [] {
    for (int level : {FLUID_PANIC, FLUID_ERR, FLUID_WARN, FLUID_INFO, FLUID_DBG}) {
      fluid_set_log_function(level, &onFluidLog, nullptr);
    }
  });
}

// Collects FluidSynth's errors on this thread while it lives.
class Capture {
 public:
  Capture() : saved_(std::exchange(tCapture, &text_)) {}
  ~Capture() { tCapture = saved_; }
  Capture(const Capture&) = delete;
  Capture& operator=(const Capture&) = delete;
  std::string Take() { return std::exchange(text_, std::string()); }

 private:
  std::string text_;
  std::string* saved_;
};

bool isFile(const std::string& path) {
  std::error_code ec;
  return !path.empty() && std::filesystem::is_regular_file(path, ec);
}

}  // namespace

std::string FindSoundFont() {
  installLogHandlers();
  std::vector<std::string> candidates;
  if (fluid_settings_t* s = new_fluid_settings()) {
    char* def = nullptr;
    if (fluid_settings_getstr_default(s, "synth.default-soundfont", &def) == FLUID_OK &&
        def != nullptr) {
      candidates.emplace_back(def);
    }
    delete_fluid_settings(s);
  }
  candidates.emplace_back("/usr/share/sounds/sf2/default-GM.sf2");
  candidates.emplace_back("/usr/share/sounds/sf3/default-GM.sf3");
  for (const std::string& c : candidates) {
    if (isFile(c)) return c;
  }
  return {};
}

namespace {

// Applies one complete MIDI message to `s`; false for what it ignores.
// Returns through `soundStarts` whether it starts a note.
void applyMessage(fluid_synth_t* s, std::span<const uint8_t> msg, bool* soundStarts) {
  *soundStarts = false;
  if (msg.empty()) return;
  const uint8_t status = msg[0];
  if (status == midilib::kSysExStart) {
    if (msg.size() >= 2 && msg.back() == midilib::kSysExEnd) {
      fluid_synth_sysex(s, reinterpret_cast<const char*>(msg.data() + 1),
                        static_cast<int>(msg.size() - 2), nullptr, nullptr, nullptr, 0);
    }
    return;
  }
  if (status < midilib::kNoteOffStatus || status >= midilib::kSysExStart) return;
  const int ch = status & midilib::kChannelMask;
  const int a = msg.size() > 1 ? msg[1] & midilib::kDataMask : -1;
  const int b = msg.size() > 2 ? msg[2] & midilib::kDataMask : -1;
  switch (status & midilib::kStatusKindMask) {
    case midilib::kNoteOffStatus:
      if (b >= 0) fluid_synth_noteoff(s, ch, a);
      break;
    case midilib::kNoteOnStatus:
      *soundStarts = b > 0;
      if (b >= 0) fluid_synth_noteon(s, ch, a, b);  // velocity 0 ends the note
      break;
    case midilib::kPolyAfterTouchStatus:
      if (b >= 0) fluid_synth_key_pressure(s, ch, a, b);
      break;
    case midilib::kControlChangeStatus:
      if (b >= 0) fluid_synth_cc(s, ch, a, b);
      break;
    case midilib::kProgramChangeStatus:
      if (a >= 0) fluid_synth_program_change(s, ch, a);
      break;
    case midilib::kAfterTouchStatus:
      if (a >= 0) fluid_synth_channel_pressure(s, ch, a);
      break;
    case midilib::kPitchBendStatus:
      if (b >= 0) fluid_synth_pitch_bend(s, ch, a | (b << 7));
      break;
    default:
      break;
  }
}

// A message waiting for the frame of its time.
struct Timed {
  int64_t atNs = 0;  // steady clock
  midilib::Message msg;
};

// Everything an audio driver reaches through its callback, which gets a
// pointer to this as its data: the FluidSynth synthesizer and its settings,
// the driver itself and the state the callback reads and writes. Shared
// between the Synth and, once the driver's device went away, the registry of
// what is left behind: such a driver is never closed and may call again at
// any time, also after the Synth is gone, so none of this may depend on the
// Synth's lifetime.
struct Engine {
  static constexpr int kMaxBuffers = 64;
  // FluidSynth renders in blocks of this many frames.
  static constexpr int kBlock = 64;
  AudioDrivers drivers;  // empty: FluidSynth's own
  // Set on the synthesizer's own thread before the driver opens.
  fluid_settings_t* settings = nullptr;
  // Set once made, before anything reads it.
  std::atomic<fluid_synth_t*> synth{nullptr};
  // The open driver; set and closed on the synthesizer's own thread, or by
  // the destructor after that thread has ended.
  void* driver = nullptr;
  // Set when the Synth is gone: the callback then only zeroes its buffers.
  std::atomic<bool> orphaned{false};
  // Set by Silence: the output is kept at zero until the next note starts or
  // what is left (reverb and chorus tails) has died away.
  std::atomic<bool> muted{false};
  // When the audio driver last asked for sound (steady clock, ns).
  std::atomic<int64_t> lastPull{0};
  // Set while a desktop driver opens: its first callback names the driver's
  // thread (JACK's process thread belongs to JACK and keeps its name).
  std::atomic<bool> nameAudioThread{false};
  // Keeps the output under full scale; set before the driver opens, used by
  // the one thread that renders.
  std::optional<Limiter> limiter;
  // Set while an audio driver plays: messages wait in `pending` for the
  // callback, which applies each at the 64-frame block of its time, one
  // buffer later; otherwise (offline) they are applied at once.
  std::atomic<bool> timed{false};
  // The rate the driver renders at (frames per second).
  std::atomic<double> rate{48000};
  // The loudness and the effects the user set; any thread.
  std::atomic<double> gain{kDefaultGain};
  std::atomic<bool> reverb{true};
  std::atomic<bool> chorus{true};
  // Buffers rendered so far (a swap of the synthesizer waits for two).
  std::atomic<uint64_t> rendered{0};
  // Guards `pending`, and the swap of `synth` against the other threads
  // that use it; held by the callback while it renders.
  std::mutex pendingMu;
  std::deque<Timed> pending;

  // What the channels of `from` are set to, onto `to`: bank and program,
  // the controllers that hold a setting, pitch bend and its range.
  static void copyChannels(fluid_synth_t* from, fluid_synth_t* to) {
    const int channels = fluid_synth_count_midi_channels(from);
    for (int ch = 0; ch < channels; ++ch) {
      int font = 0;
      int bank = 0;
      int program = 0;
      if (fluid_synth_get_program(from, ch, &font, &bank, &program) == FLUID_OK) {
        fluid_synth_bank_select(to, ch, bank);
        fluid_synth_program_change(to, ch, program);
      }
      for (int cc = 1; cc < 120; ++cc) {
        // Bank select, data entry and parameter numbers are not settings.
        if (cc == 6 || cc == 32 || cc == 38 || (cc >= 96 && cc <= 101)) continue;
        int value = 0;
        if (fluid_synth_get_cc(from, ch, cc, &value) == FLUID_OK) fluid_synth_cc(to, ch, cc, value);
      }
      int bend = 0;
      if (fluid_synth_get_pitch_bend(from, ch, &bend) == FLUID_OK) {
        fluid_synth_pitch_bend(to, ch, bend);
      }
      int range = 0;
      if (fluid_synth_get_pitch_wheel_sens(from, ch, &range) == FLUID_OK) {
        fluid_synth_pitch_wheel_sens(to, ch, range);
      }
    }
  }

  // The loudness and effects the user set, to `s`.
  void applyEffects(fluid_synth_t* s) const {
    fluid_synth_set_gain(s, static_cast<float>(gain.load()));
    fluid_synth_reverb_on(s, -1, reverb.load() ? 1 : 0);
    fluid_synth_chorus_on(s, -1, chorus.load() ? 1 : 0);
  }

  // The keys held down now (their velocity; 0: up), for a SoundFont change:
  // the new synthesizer starts them again. Used where messages are applied.
  std::array<std::array<uint8_t, 128>, 16> held{};

  void track(std::span<const uint8_t> msg) {
    if (msg.size() < 3 || msg[0] < 0x80 || msg[0] >= 0xF0) return;
    const int ch = msg[0] & 0x0F;
    const uint8_t key = msg[1] & 0x7F;
    switch (msg[0] & 0xF0) {
      case 0x90:
        held[ch][key] = msg[2] & 0x7F;
        break;
      case 0x80:
        held[ch][key] = 0;
        break;
      case 0xB0:
        // All Sound Off, All Notes Off and the mode changes that imply it.
        if (key >= 120 && key != 121 && key != 122) held[ch].fill(0);
        break;
      default:
        break;
    }
  }

  // Applies `msg` now.
  void apply(std::span<const uint8_t> msg) {
    track(msg);
    bool starts = false;
    applyMessage(synth.load(std::memory_order_acquire), msg, &starts);
    if (starts) muted.store(false, std::memory_order_release);
  }

  Engine() = default;
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;
  // Runs only when nothing was left behind: the driver is closed first, so
  // no callback runs while the synthesizer is freed.
  ~Engine() {
    closeDriver();
    if (fluid_synth_t* s = synth.load()) delete_fluid_synth(s);
    if (settings != nullptr) delete_fluid_settings(settings);
  }

  void closeDriver() {
    if (driver == nullptr) return;
    if (drivers.close) {
      drivers.close(driver);
    } else {
      delete_fluid_audio_driver(static_cast<fluid_audio_driver_t*>(driver));
    }
    driver = nullptr;
  }

  // Opens driver `name` to call pull with this; nullptr with *error set when
  // it cannot.
  void* openDriver(std::string_view name, std::string* error) {
    if (drivers.open) return drivers.open(name, &Engine::pull, this, error);
    Capture capture;
    auto* d = new_fluid_audio_driver2(settings, &Engine::pull, this);
    if (d == nullptr) *error = capture.Take();
    return d;
  }

  // Renders frames [from, to) of the zeroed buffers.
  int renderPart(int from, int to, int nfx, float* fx[], int nout, float* out[]) {
    if (to <= from) return FLUID_OK;
    fluid_synth_t* s = synth.load(std::memory_order_acquire);
    nout = std::min(nout, kMaxBuffers);
    nfx = std::min(nfx, kMaxBuffers);
    float* o[kMaxBuffers];
    float* f[kMaxBuffers];
    for (int c = 0; c < nout; ++c) o[c] = out[c] + from;
    for (int c = 0; c < nfx; ++c) f[c] = fx[c] + from;
    if (nfx == 0) {
      // Reverb and chorus are mixed into the dry outputs.
      float* mix[4] = {o[0], o[1], o[0], o[1]};
      return fluid_synth_process(s, to - from, 4, mix, nout, o);
    }
    return fluid_synth_process(s, to - from, nfx, f, nout, o);
  }

  // Renders `len` frames into the zeroed buffers, each waiting message
  // applied at the block of its time; then limits and applies the mute.
  //
  // This buffer stands for the times [now - len / rate, now): a message of
  // time t goes at frame (t - (now - len / rate)) * rate, rounded down to
  // FluidSynth's 64-frame block, so every message is one buffer late, and
  // all alike. One sent too late for that goes at the start.
  int render(int len, int nfx, float* fx[], int nout, float* out[]) {
    int rc = FLUID_OK;
    int done = 0;
    if (timed.load(std::memory_order_acquire)) {
      std::unique_lock lock(pendingMu, std::try_to_lock);
      if (lock.owns_lock()) {
        const int64_t now = nowNs();
        const double perNs = rate.load(std::memory_order_relaxed) / 1e9;
        const int64_t start = now - static_cast<int64_t>(len / perNs);
        while (!pending.empty() && pending.front().atNs < now) {
          const Timed& m = pending.front();
          const auto frame = static_cast<int>(static_cast<double>(m.atNs - start) * perNs);
          const int at = std::clamp(frame, 0, len - 1) / kBlock * kBlock;
          if (at > done) {
            rc = renderPart(done, at, nfx, fx, nout, out);
            done = at;
          }
          apply(m.msg.Bytes());
          pending.pop_front();
        }
        rc = renderPart(done, len, nfx, fx, nout, out);
        done = len;
      }
    }
    if (done < len) rc = renderPart(done, len, nfx, fx, nout, out);
    if (limiter) {
      // The effect buffers of a driver may be its outputs again: each buffer
      // is limited once.
      float* all[kMaxBuffers];
      int n = 0;
      const auto add = [&](float* b) {
        if (n < kMaxBuffers && std::find(all, all + n, b) == all + n) all[n++] = b;
      };
      for (int c = 0; c < nout; ++c) add(out[c]);
      for (int c = 0; c < nfx; ++c) add(fx[c]);
      limiter->Process(len, n, all);
    }
    rendered.fetch_add(1, std::memory_order_release);
    if (muted.load(std::memory_order_acquire)) {
      float peak = 0;
      for (int c = 0; c < nout; ++c) {
        for (int i = 0; i < len; ++i) peak = std::max(peak, std::fabs(out[c][i]));
        std::fill(out[c], out[c] + len, 0.0F);
      }
      for (int c = 0; c < nfx; ++c) std::fill(fx[c], fx[c] + len, 0.0F);
      // About -100 dB: the tail has gone (it does not grow back past -80 dB).
      if (peak < 1e-5F) muted.store(false, std::memory_order_release);
    }
    return rc;
  }

  static int pull(void* data, int len, int nfx, float* fx[], int nout, float* out[]) {
    auto* self = static_cast<Engine*>(data);
    if (self->nameAudioThread.load(std::memory_order_relaxed) &&
        self->nameAudioThread.exchange(false)) {
      platform::NameThisThread("tembro-audio");
    }
    self->lastPull.store(nowNs(), std::memory_order_relaxed);
    if (self->orphaned.load(std::memory_order_acquire)) {
      for (int c = 0; c < nout; ++c) std::fill(out[c], out[c] + len, 0.0F);
      for (int c = 0; c < nfx; ++c) std::fill(fx[c], fx[c] + len, 0.0F);
      return FLUID_OK;
    }
    return self->render(len, nfx, fx, nout, out);
  }
};

}  // namespace

struct Synth::Impl {
  Options opt;
  std::function<void(Status)> onStatus;
  // Freed with the Synth unless its driver or its thread was left behind.
  std::shared_ptr<Engine> engine = std::make_shared<Engine>();
  std::string driverName;  // of the open driver; written under `mu`
  // Messages are applied only while this is set.
  std::atomic<bool> ready{false};

  mutable std::mutex mu;
  std::condition_variable wake;
  bool closing = false;
  // A SoundFont to change to, for the synthesizer's own thread.
  std::string fontWanted;
  Status status;

  std::thread thread;

  // Set when the thread has returned from run().
  bool finished = false;
  // Held while a status is reported; `silentReports` is set under it when
  // the Synth goes without its thread, whose later statuses then reach no
  // one.
  std::mutex reportMu;
  bool silentReports = false;

  void report(Status s) {
    {
      std::lock_guard lock(mu);
      status = s;
    }
    std::lock_guard lock(reportMu);
    if (onStatus && !silentReports) onStatus(std::move(s));
  }

  void reportFont(const std::string& path, const std::string& error) {
    std::lock_guard lock(reportMu);
    if (opt.onSoundFont && !silentReports) opt.onSoundFont(path, error);
  }

  // Loads `path` into a synthesizer of its own, then puts that in place of
  // the one that plays. Runs on the synthesizer's own thread (offline: the
  // caller's).
  void swapFont(const std::string& path) {
    Capture capture;
    if (!isFile(path) || fluid_is_soundfont(path.c_str()) == 0) {
      const std::string err = capture.Take();
      return reportFont(path, err.empty() ? "not a SoundFont file" : err);
    }
    fluid_synth_t* fresh = new_fluid_synth(engine->settings);
    if (fresh == nullptr) return reportFont(path, "no memory for FluidSynth");
    if (fluid_synth_sfload(fresh, path.c_str(), 1) == FLUID_FAILED) {
      delete_fluid_synth(fresh);
      const std::string err = capture.Take();
      return reportFont(path, err.empty() ? "cannot load the SoundFont" : err);
    }
    engine->applyEffects(fresh);
    fluid_synth_t* old = nullptr;
    uint64_t renderedThen = 0;
    {
      // No message, silence or setting reaches either synthesizer meanwhile.
      std::lock_guard lock(engine->pendingMu);
      old = engine->synth.load();
      Engine::copyChannels(old, fresh);
      // The notes held down sound on, from the new SoundFont.
      for (int ch = 0; ch < 16; ++ch) {
        for (int key = 0; key < 128; ++key) {
          if (engine->held[ch][key] > 0) fluid_synth_noteon(fresh, ch, key, engine->held[ch][key]);
        }
      }
      engine->synth.store(fresh, std::memory_order_release);
      renderedThen = engine->rendered.load(std::memory_order_acquire);
    }
    if (opt.audio != Audio::Offline) {
      // A callback under way may still render from the old one: it is freed
      // once two more buffers have been rendered. A driver that stops
      // rendering first keeps it, as it keeps everything it reaches.
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
      while (engine->rendered.load(std::memory_order_acquire) < renderedThen + 2) {
        if (std::chrono::steady_clock::now() > deadline) {
          platform::LeaveBehind("synthesizer: the SoundFont it played before a change",
                                std::shared_ptr<void>(old, [](void* s) {
                                  delete_fluid_synth(static_cast<fluid_synth_t*>(s));
                                }));
          old = nullptr;
          break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
    }
    if (old != nullptr) delete_fluid_synth(old);
    {
      std::lock_guard lock(mu);
      status.detail = path;
    }
    reportFont(path, "");
  }

  void cannotPlay(Reason reason, std::string detail) {
    ready.store(false);
    if (fluid_synth_t* s = engine->synth.load()) fluid_synth_all_sounds_off(s, -1);
    if (engine->driver != nullptr) {
      if (reason == Reason::AudioDeviceLost) {
        // Closing it waits for good on a JACK server that froze and crashes
        // inside libjack on one that is gone; it stays open, with all it
        // reaches, until the process ends.
        platform::LeaveBehind("synthesizer: " + driverName + " audio driver whose device went away",
                              engine);
      } else {
        engine->closeDriver();
      }
    }
    report({Status::Kind::CannotPlay, reason, std::move(detail)});
  }

  bool openDriver(std::string* why) {
    std::vector<const char*> names;
    if (opt.audio == Audio::Jack) names.push_back("jack");
    names.push_back("pulseaudio");
    names.push_back("alsa");
    if (!opt.onlyDriver.empty()) {
      std::erase_if(names, [this](const char* n) { return opt.onlyDriver != n; });
    }
    // The ALSA and JACK libraries print their own complaints when no sound
    // card or no server is there; the status carries FluidSynth's account.
    platform::QuietLayers quiet;
    fluid_settings_t* settings = engine->settings;
    for (const char* name : names) {
      fluid_settings_setstr(settings, "audio.driver", name);
      // ALSA keeps `periods` buffers of a period each; PulseAudio's driver
      // asks the server for one buffer of a period, so it gets the whole
      // target at once (the server may raise it if the desktop cannot keep up).
      const bool pulse = std::string_view(name) == "pulseaudio";
      fluid_settings_setint(settings, "audio.period-size",
                            pulse ? opt.periodFrames * opt.periods : opt.periodFrames);
      engine->nameAudioThread.store(std::string_view(name) != "jack");
      std::string err;
      engine->driver = engine->openDriver(name, &err);
      if (engine->driver != nullptr) {
        std::lock_guard lock(mu);
        driverName = name;
        return true;
      }
      if (!why->empty()) *why += "; ";
      *why += name;
      *why += ": ";
      *why += err.empty() ? "cannot open" : err;
    }
    return false;
  }

  void run() {
    platform::NameThisThread("tembro-synth");
    Capture capture;
    fluid_settings_t* settings = new_fluid_settings();
    engine->settings = settings;
    if (settings == nullptr) return cannotPlay(Reason::NoAudioDevice, "no memory for FluidSynth");
    fluid_settings_setnum(settings, "synth.sample-rate", opt.sampleRate);
    engine->rate.store(opt.sampleRate);
    fluid_settings_setnum(settings, "synth.gain", engine->gain.load());
    if (opt.limit) engine->limiter.emplace(kCeiling, opt.sampleRate, kLimiterRelease);
    fluid_settings_setint(settings, "audio.periods", opt.periods);
    fluid_settings_setstr(settings, "audio.jack.id", opt.jackClientName.c_str());
    fluid_settings_setint(settings, "audio.jack.autoconnect", 1);
    // No MIDI input, shell or server of FluidSynth's own.
    fluid_settings_setint(settings, "synth.lock-memory", 0);
    fluid_synth_t* s = new_fluid_synth(settings);
    if (s == nullptr) return cannotPlay(Reason::NoAudioDevice, capture.Take());
    engine->synth.store(s, std::memory_order_release);
    // What a setter stored before the synthesizer was there.
    engine->applyEffects(s);

    // The device first: it answers fast, the SoundFont may take a while.
    if (opt.audio != Audio::Offline) {
      std::string why;
      if (!openDriver(&why)) return cannotPlay(Reason::NoAudioDevice, why);
      engine->lastPull.store(nowNs());
      // A JACK server imposes its own rate.
      double rate = opt.sampleRate;
      fluid_settings_getnum(settings, "synth.sample-rate", &rate);
      engine->rate.store(rate);
      engine->timed.store(true, std::memory_order_release);
    }
    const std::string path = opt.soundFont.empty() ? FindSoundFont() : opt.soundFont;
    if (path.empty()) return cannotPlay(Reason::NoSoundFont, "no General MIDI SoundFont found");
    (void)capture.Take();
    if (!isFile(path) || fluid_is_soundfont(path.c_str()) == 0 ||
        fluid_synth_sfload(s, path.c_str(), 1) == FLUID_FAILED) {
      std::string err = capture.Take();
      return cannotPlay(Reason::NoSoundFont, path + (err.empty() ? "" : ": " + err));
    }
    {
      std::lock_guard lock(mu);
      if (closing) return;
    }
    ready.store(true);
    report({Status::Kind::Ready, Reason::None, path});
    if (opt.audio != Audio::Offline) watch();
  }

  // Until closing: a driver that stops asking for sound has lost its device.
  void watch() {
    engine->lastPull.store(nowNs());
    const auto step = std::max(opt.stallLimit / 4, std::chrono::milliseconds(10));
    std::unique_lock lock(mu);
    while (!closing) {
      wake.wait_for(lock, step);
      if (closing) return;
      if (!fontWanted.empty()) {
        const std::string path = std::exchange(fontWanted, std::string());
        lock.unlock();
        swapFont(path);
        lock.lock();
        continue;
      }
      const auto idle = std::chrono::nanoseconds(nowNs() - engine->lastPull.load());
      if (idle > opt.stallLimit) {
        lock.unlock();
        cannotPlay(Reason::AudioDeviceLost, "the audio device stopped taking sound");
        return;
      }
    }
  }
};

Synth::Synth(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

std::unique_ptr<Synth> Synth::Start(Options options, std::function<void(Status)> onStatus) {
  installLogHandlers();
  auto impl = std::make_shared<Impl>();
  impl->opt = std::move(options);
  impl->onStatus = std::move(onStatus);
  impl->engine->drivers = std::move(impl->opt.drivers);
  impl->engine->gain.store(std::clamp(impl->opt.gain, 0.0, kMaxGain));
  impl->engine->reverb.store(impl->opt.reverb);
  impl->engine->chorus.store(impl->opt.chorus);
  std::unique_ptr<Synth> synth(new Synth(impl));
  try {
    // The thread shares the Impl: one left behind keeps what it uses.
    impl->thread = std::thread([impl] {
      impl->run();
      std::lock_guard lock(impl->mu);
      impl->finished = true;
      impl->wake.notify_all();
    });
  } catch (const std::system_error& e) {
    impl->finished = true;
    impl->report({Status::Kind::CannotPlay, Reason::NoAudioDevice, e.what()});
  }
  return synth;
}

bool Synth::Close(std::chrono::steady_clock::time_point deadline) {
  if (closed_) return clean_;
  closed_ = true;
  Impl& impl = *impl_;
  bool finished = false;
  {
    std::unique_lock lock(impl.mu);
    impl.closing = true;
    impl.wake.notify_all();
    finished = impl.wake.wait_until(lock, deadline, [&impl] { return impl.finished; });
  }
  impl.ready.store(false);
  if (finished) {
    if (impl.thread.joinable()) impl.thread.join();
  } else {
    // Its thread is inside the audio library (opening a device on a JACK
    // server that froze waits for good): it goes on alone, with the Impl it
    // shares, and reports to no one.
    {
      std::lock_guard lock(impl.reportMu);
      impl.silentReports = true;
    }
    impl.thread.detach();
    platform::LeaveBehind("synthesizer: its thread did not return from the audio library", impl_);
  }
  // A driver left behind may call again at any time; from now on it gets
  // silence. Otherwise the engine goes with the Impl, closing the driver.
  impl.engine->orphaned.store(true, std::memory_order_release);
  clean_ = finished;
  return clean_;
}

Synth::~Synth() {
  (void)Close(std::chrono::steady_clock::now() + kCloseLimit);
}

std::string Synth::Driver() const {
  std::lock_guard lock(impl_->mu);
  return impl_->driverName;
}

Status Synth::GetStatus() const {
  std::lock_guard lock(impl_->mu);
  return impl_->status;
}

void Synth::Send(std::span<const uint8_t> msg) {
  SendAt(msg, std::chrono::steady_clock::now());
}

void Synth::SendAt(std::span<const uint8_t> msg, std::chrono::steady_clock::time_point at) {
  if (msg.empty() || !impl_->ready.load(std::memory_order_acquire)) return;
  Engine& e = *impl_->engine;
  if (e.timed.load(std::memory_order_acquire)) {
    // The audio callback applies it at the frame of its time.
    std::lock_guard lock(e.pendingMu);
    e.pending.push_back(
        Timed{std::chrono::duration_cast<std::chrono::nanoseconds>(at.time_since_epoch()).count(),
              midilib::Message(msg)});
    return;
  }
  e.apply(msg);
}

void Synth::Silence() {
  Engine& e = *impl_->engine;
  if (fluid_synth_t* s = e.synth.load(std::memory_order_acquire)) {
    // Held while the callback renders: nothing sent before the silence is
    // applied after it.
    std::lock_guard lock(e.pendingMu);
    e.pending.clear();
    for (auto& keys : e.held) keys.fill(0);
    e.muted.store(true, std::memory_order_release);
    fluid_synth_all_sounds_off(s, -1);
  }
}

void Synth::SetGain(double gain) {
  Engine& e = *impl_->engine;
  e.gain.store(std::clamp(gain, 0.0, kMaxGain));
  std::lock_guard lock(e.pendingMu);
  if (fluid_synth_t* s = e.synth.load(std::memory_order_acquire)) e.applyEffects(s);
}

void Synth::SetReverb(bool on) {
  Engine& e = *impl_->engine;
  e.reverb.store(on);
  std::lock_guard lock(e.pendingMu);
  if (fluid_synth_t* s = e.synth.load(std::memory_order_acquire)) e.applyEffects(s);
}

void Synth::SetChorus(bool on) {
  Engine& e = *impl_->engine;
  e.chorus.store(on);
  std::lock_guard lock(e.pendingMu);
  if (fluid_synth_t* s = e.synth.load(std::memory_order_acquire)) e.applyEffects(s);
}

void Synth::ChangeSoundFont(std::string path) {
  if (!impl_->ready.load(std::memory_order_acquire)) return;
  if (impl_->opt.audio == Audio::Offline) {
    impl_->swapFont(path);
    return;
  }
  std::lock_guard lock(impl_->mu);
  if (impl_->closing) return;
  impl_->fontWanted = std::move(path);
  impl_->wake.notify_all();
}

int Synth::ActiveVoices() const {
  Engine& e = *impl_->engine;
  std::lock_guard lock(e.pendingMu);
  fluid_synth_t* s = e.synth.load(std::memory_order_acquire);
  return s == nullptr ? 0 : fluid_synth_get_active_voice_count(s);
}

void Synth::Render(std::span<float> left, std::span<float> right) {
  fluid_synth_t* s = impl_->engine->synth.load(std::memory_order_acquire);
  if (impl_->opt.audio != Audio::Offline || s == nullptr || left.size() != right.size()) return;
  std::fill(left.begin(), left.end(), 0.0F);
  std::fill(right.begin(), right.end(), 0.0F);
  float* out[2] = {left.data(), right.data()};
  impl_->engine->render(static_cast<int>(left.size()), 0, nullptr, 2, out);
}

double Synth::SampleRate() const {
  fluid_synth_t* s = impl_->engine->synth.load(std::memory_order_acquire);
  if (s == nullptr) return impl_->opt.sampleRate;
  double rate = impl_->opt.sampleRate;
  fluid_settings_getnum(fluid_synth_get_settings(s), "synth.sample-rate", &rate);
  return rate;
}

}  // namespace tembro::synth
