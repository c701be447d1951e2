/*
 * Renders timed events through an offline synthesizer into a sound file. ExportFile checks the two
 * paths, loads the piece and hands its events to Export, which measures the length, starts the
 * synthesizer, creates the file at its sample rate, then writes the music and the fading tail. The
 * commit comes last, so an error or a cancellation returns before it.
 */
#include "render/exporter.h"

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <system_error>
#include <vector>

#include "deliver/synth/offline.h"
#include "load/reader.h"
#include "platform/quote.h"
#include "play/chase.h"
#include "play/timeline.h"
#include "render/performance.h"

namespace tembro::render {

namespace {

using std::chrono::nanoseconds;

// Starts an offline synthesizer and waits until it has loaded its SoundFont.
platform::Result<std::unique_ptr<synth::Synth>> startSynth(synth::Options options) {
  // These override whatever audio output the caller's options asked for.
  options.audio = synth::Audio::Offline;
  options.onlyDriver.clear();
  options.drivers = {};
  struct Wait {
    std::mutex mu;
    std::condition_variable cv;
    bool settled = false;
    synth::Status status;
  };
  // Shared with the callback, which may still be called after this function has returned and needs
  // the mutex alive.
  auto wait = std::make_shared<Wait>();
  std::unique_ptr<synth::Synth> s =
      synth::Synth::Start(std::move(options), [wait](synth::Status st) {
        std::lock_guard lock(wait->mu);
        // The first status other than Loading is final; later ones are dropped.
        if (wait->settled) return;
        wait->settled = st.kind != synth::Status::Kind::Loading;
        wait->status = std::move(st);
        wait->cv.notify_all();
      });
  synth::Status st;
  {
    std::unique_lock lock(wait->mu);
    // The predicate also covers a status that arrived before the wait began.
    wait->cv.wait(lock, [&] { return wait->settled; });
    st = wait->status;
  }
  if (st.kind == synth::Status::Kind::Ready) return s;
  const char* why = st.reason == synth::Reason::NoSoundFont ? "no usable SoundFont"
                                                            : "the synthesizer cannot start";
  if (st.detail.empty()) return platform::FormatError("cannot export: {}", why);
  return platform::FormatError("cannot export: {} ({})", why, st.detail);
}

// The loop runs over the length of `left`, so `right` must be at least as long.
float peakOf(std::span<const float> left, std::span<const float> right) {
  float peak = 0;
  for (std::size_t i = 0; i < left.size(); ++i) {
    peak = std::max({peak, std::fabs(left[i]), std::fabs(right[i])});
  }
  return peak;
}

}  // namespace

const platform::Error& ErrCancelled() {
  static const platform::Error err = platform::Error("export cancelled");
  return err;
}

platform::Error Export(const Job& job, const std::string& path, Format format,
                       const std::function<void(Progress)>& onProgress, std::stop_token stop) {
  const int tempo = std::clamp(job.tempo, play::kMinTempo, play::kMaxTempo);
  std::vector<load::PlaybackEvent> performed;
  if (job.events) {
    performed = Perform(*job.events, play::ChannelsOf(*job.events), job.shaping, tempo);
  }
  Progress progress;
  for (const load::PlaybackEvent& e : performed) {
    // The deltas add up to the length. Saturating keeps a huge sum at the maximum, so the check
    // below refuses it instead of seeing a wrapped, small value.
    progress.total = play::AddSaturated(progress.total, e.Delta);
  }
  if (progress.total > kMaxLength) {
    return platform::FormatError("cannot export: the music lasts longer than {} hours",
                                 kMaxLength.count());
  }

  platform::Result<std::unique_ptr<synth::Synth>> started = startSynth(job.synth);
  if (!started) return started.error();
  synth::Synth& synth = **started;
  const double rate = synth.SampleRate();
  // At 44100 frames per second, 22050 frames give 500 ms.
  const auto timeOf = [rate](std::size_t frames) {
    return std::chrono::duration_cast<nanoseconds>(
        std::chrono::duration<double>(static_cast<double>(frames) / rate));
  };

  platform::Result<std::unique_ptr<SoundFile>> file =
      SoundFile::Create(path, format, static_cast<int>(std::lround(rate)));
  if (!file) return file.error();
  SoundFile& out = **file;

  platform::Error failed;
  std::size_t frames = 0;
  // False tells the renderer to stop. The cause is read afterwards: `failed` for a write error,
  // otherwise the stop token.
  const synth::SoundSink sink = [&](std::span<const float> left, std::span<const float> right) {
    if (stop.stop_requested()) return false;
    failed = out.Write(left, right);
    if (failed) return false;
    frames += left.size();
    // Capped, so that frames rendered past the last event never show more than the total.
    progress.done = std::min(timeOf(frames), progress.total);
    if (onProgress) onProgress(progress);
    return true;
  };
  synth::RenderOffline(synth, performed, nanoseconds{0}, sink);
  if (failed) return failed;
  if (stop.stop_requested()) return ErrCancelled();

  // The tail: until a whole block stays below kSilence. A quiet block is
  // not written.
  const auto block = static_cast<std::size_t>(
      std::max(1.0, rate * std::chrono::duration<double>(kTailBlock).count()));
  // A 100 ms block at 48000 frames per second would be 4800 frames. The minimum of one keeps the
  // buffers from being empty, which would count as silence at once.
  std::vector<float> left(block);
  std::vector<float> right(block);
  // kMaxTail bounds the loop for a sound that never fades below kSilence.
  for (nanoseconds tail{0}; tail < kMaxTail; tail += kTailBlock) {
    if (stop.stop_requested()) return ErrCancelled();
    synth.Render(left, right);
    if (peakOf(left, right) < kSilence) break;
    if (platform::Error err = out.Write(left, right)) return err;
  }
  // The last chance to cancel: a stop requested after this check no longer prevents the commit.
  if (stop.stop_requested()) return ErrCancelled();
  if (platform::Error err = out.Commit()) return err;
  // Time converted from frames can fall short of the total; this report closes the gap once the
  // file is committed.
  progress.done = progress.total;
  if (onProgress) onProgress(progress);
  return {};
}

// Compares the files themselves, not the spelling of their paths, so a link to the source counts
// as the source. An output that does not exist yet gives false through `ec`, without an exception.
bool WouldReplaceItsSource(const std::string& in, const std::string& out) {
  std::error_code ec;
  return std::filesystem::equivalent(in, out, ec);
}

platform::Error ExportFile(const std::string& in, const std::string& out,
                           const synth::Options& options) {
  // Both checks come before the load, so a bad output path costs no reading.
  platform::Result<Format> format = FormatOfPath(out);
  if (!format) return format.error();
  if (WouldReplaceItsSource(in, out)) {
    return platform::FormatError("cannot export {} onto itself", platform::Quote(in));
  }
  platform::Result<load::FileInfo> loaded = load::LoadFile(in);
  if (!loaded) return loaded.error();
  Job job;
  job.events = loaded->Events;
  job.synth = options;
  // No progress is reported, and an empty stop token never requests a stop, so this call cannot be
  // cancelled.
  return Export(job, out, *format, {}, std::stop_token{});
}

}  // namespace tembro::render
