// CPU of the built-in synthesizer while it plays a real file: the file's
// events are applied at their times while the synthesizer renders the sound
// offline, block by block, as its audio driver would ask for it. Prints the
// median over the runs of: CPU time per second of music (per cent of one
// core), the cost of applying one message on the caller's thread, and the
// most voices sounding at once, twice: rendered with Synth::Render (offline)
// and through the callback an audio driver calls (a driver of the
// benchmark's own in place of FluidSynth's). Figures only, nothing asserted.
//   bench_synth_cpu [file.mid] [runs] [seconds of music]
#include <time.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "deliver/synth/synth.h"
#include "load/reader.h"

namespace {

int64_t threadCpuNs() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

struct Run {
  double cpuPercent;  // render + apply CPU per second of music, % of one core
  double sendNs;      // CPU per message applied
  int maxVoices;
};

// Where the sound is pulled from.
enum class Path { Offline, Driver };

// The render callback and its data, as a driver of the benchmark's own got
// them when the synthesizer opened it.
struct HeldCallback {
  tembro::synth::RenderCallback render = nullptr;
  void* data = nullptr;
};

Run playOnce(const tembro::load::PlaybackList& events, double seconds, Path path) {
  std::mutex mu;
  std::condition_variable cv;
  bool settled = false;
  tembro::synth::Status status;
  tembro::synth::Options opt;
  opt.audio = tembro::synth::Audio::Offline;
  HeldCallback held;
  int heldDriver = 0;  // its handle is this variable's address
  if (path == Path::Driver) {
    opt.audio = tembro::synth::Audio::Desktop;
    opt.stallLimit = std::chrono::hours(24);  // pulled only between events
    opt.drivers.open = [&](std::string_view, tembro::synth::RenderCallback render, void* data,
                           std::string*) -> void* {
      held = {render, data};
      return &heldDriver;
    };
    opt.drivers.close = [](void*) {};
  }
  auto synth = tembro::synth::Synth::Start(opt, [&](tembro::synth::Status s) {
    std::lock_guard lock(mu);
    status = s;
    settled = true;
    cv.notify_all();
  });
  {
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return settled; });
  }
  if (status.kind != tembro::synth::Status::Kind::Ready) {
    std::fprintf(stderr, "the synthesizer cannot play: %s\n", status.detail.c_str());
    std::exit(1);
  }
  const double rate = synth->SampleRate();
  const int64_t block = 256;  // frames per request, as the desktop drivers ask
  std::vector<float> left(block), right(block);
  float* out[2] = {left.data(), right.data()};
  const auto musicFrames = static_cast<int64_t>(seconds * rate);

  int64_t rendered = 0;  // frames
  int64_t atNs = 0;      // the music's time of the next event
  int64_t sendCpu = 0;
  int64_t sends = 0;
  int maxVoices = 0;
  const int64_t cpu0 = threadCpuNs();
  auto renderUntil = [&](int64_t frame) {
    while (rendered + block <= frame) {
      if (path == Path::Driver) {
        std::fill(left.begin(), left.end(), 0.0F);  // a driver hands over zeros
        std::fill(right.begin(), right.end(), 0.0F);
        held.render(held.data, static_cast<int>(block), 0, nullptr, 2, out);
      } else {
        synth->Render(left, right);
      }
      rendered += block;
      maxVoices = std::max(maxVoices, synth->ActiveVoices());
    }
  };
  for (const tembro::load::PlaybackEvent& e : *events) {
    atNs += e.Delta.count();
    const auto frame = static_cast<int64_t>(static_cast<double>(atNs) * rate / 1e9);
    if (frame > musicFrames) break;
    renderUntil(frame);
    const int64_t s0 = threadCpuNs();
    synth->Send(e.RawData.Bytes());
    sendCpu += threadCpuNs() - s0;
    ++sends;
  }
  renderUntil(musicFrames);
  const int64_t cpu = threadCpuNs() - cpu0;
  const double musicSeconds = static_cast<double>(rendered) / rate;
  return {100.0 * static_cast<double>(cpu) / 1e9 / musicSeconds,
          sends ? static_cast<double>(sendCpu) / static_cast<double>(sends) : 0, maxVoices};
}

}  // namespace

int main(int argc, char** argv) {
  const std::string file = argc > 1 && argv[1][0] != 0 ? argv[1]
                                                       : std::string(TEMBRO_CORPUS_DIR) +
                                                             "/real/freedoom__musics_d_e2m5.mid";
  const int runs = argc > 2 ? std::atoi(argv[2]) : 5;
  const double seconds = argc > 3 ? std::atof(argv[3]) : 60;
  auto info = tembro::load::LoadFile(file);
  if (!info) {
    std::fprintf(stderr, "%s\n", info.error().Text().c_str());
    return 1;
  }
  for (const Path path : {Path::Offline, Path::Driver}) {
    const char* how = path == Path::Offline ? "offline" : "through the driver's callback";
    std::vector<double> cpu, send, voices;
    for (int i = 0; i < runs; ++i) {
      const Run r = playOnce(info->Events, seconds, path);
      cpu.push_back(r.cpuPercent);
      send.push_back(r.sendNs);
      voices.push_back(r.maxVoices);
      std::printf("%s, run %d: %.1f %% of one core, %.0f ns per message, %d voices at most\n", how,
                  i + 1, r.cpuPercent, r.sendNs, r.maxVoices);
    }
    std::printf(
        "%s, first %.0f s, %d runs, %s: median %.1f %% of one core, %.0f ns of CPU per message "
        "applied, %.0f voices at most\n",
        file.c_str(), seconds, runs, how, median(cpu), median(send), median(voices));
  }
  return 0;
}
