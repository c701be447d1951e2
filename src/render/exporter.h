#pragma once

#include <chrono>
#include <functional>
#include <stop_token>
#include <string>

#include "deliver/synth/synth.h"
#include "load/event.h"
#include "platform/error.h"
#include "play/shaper.h"
#include "render/sound_file.h"

namespace tembro::render {

// What to export: a playback list with the listener's settings, as the
// player plays it.
struct Job {
  load::PlaybackList events;  // may be null: nothing but silence
  play::Shaping shaping;
  int tempo = play::kNormalTempo;  // percent, clamped to play::kMinTempo..kMaxTempo
  // The synthesizer's settings (SoundFont, gain, limiter, reverb, chorus,
  // sample rate); rendered offline whatever `audio` says.
  synth::Options synth;
};

// How far an export has got: wall time rendered and the wall time of the
// music to its last event (the tail after it is not counted in `total`).
struct Progress {
  std::chrono::nanoseconds done{0};
  std::chrono::nanoseconds total{0};
};

// After the last event the sound goes on until a whole block of kTailBlock
// stays below kSilence (-90 dBFS, linear), for at most kMaxTail.
inline constexpr float kSilence = 3.1623e-5F;
inline constexpr std::chrono::milliseconds kTailBlock{100};
inline constexpr std::chrono::seconds kMaxTail{5};
// The longest music an export takes (a 32-bit float WAV file of it stays
// under the format's 4 GiB at 48 kHz).
inline constexpr std::chrono::hours kMaxLength{3};

// The error Export returns when it was stopped.
[[nodiscard]] const platform::Error& ErrCancelled();

// Renders `job` with a synthesizer of its own (offline, as fast as the
// machine allows, on the calling thread) and writes it to `path` in
// `format`: the messages the sequencer sends for a run from the start
// (render::Perform), each at its own sample, then the tail. `onProgress`
// (may be empty) is called on the calling thread after each block. Until it
// returns no error, `path` is neither created nor changed (SoundFile).
// Errors: ErrCancelled once `stop` is requested; "cannot export: ..." when
// the synthesizer cannot play or the music is longer than kMaxLength; the
// SoundFile's "cannot write PATH: ..." errors.
[[nodiscard]] platform::Error Export(const Job& job, const std::string& path, Format format,
                                     const std::function<void(Progress)>& onProgress,
                                     std::stop_token stop);

// Whether `out` is the file `in` itself (also through another name or a
// link): an export there would replace the piece it is made from.
[[nodiscard]] bool WouldReplaceItsSource(const std::string& in, const std::string& out);

// The command line's export: loads the MIDI file `in` and exports it to
// `out`, in the format of its extension (FormatOfPath), with `options` and
// no shaping at the normal tempo. Errors: FormatOfPath's, "cannot export
// IN onto itself" when `out` is `in`, the reader's ("cannot read MIDI file
// ..."), Export's.
[[nodiscard]] platform::Error ExportFile(const std::string& in, const std::string& out,
                                         const synth::Options& options);

}  // namespace tembro::render
