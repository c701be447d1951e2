// Renders one MIDI file to a 16-bit WAV file with Tembro's export and with
// `fluidsynth -F OUT -T wav -r RATE SOUNDFONT FILE`, alternately, each in a
// child process of its own, and prints for each the median wall time, CPU
// time (user + system), real-time factor (seconds of sound per second of
// wall time) and peak resident memory (getrusage's ru_maxrss) over the runs.
//
//   bench_export [FILE] [RUNS]
//
// FILE defaults to a piano piece of the corpus; RUNS to 5.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "deliver/synth/synth.h"
#include "render/exporter.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kRate = 48000;

struct Run {
  double wall = 0;      // s
  double cpu = 0;       // s, user + system
  double maxRssMb = 0;  // MiB
  double sound = 0;     // s of sound in the file
  bool ok = false;
};

double seconds(const timeval& t) {
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
}

// Seconds of sound in a 16-bit stereo WAV file (its size less the header).
double soundOf(const std::string& wav) {
  struct stat st {};
  if (::stat(wav.c_str(), &st) != 0 || st.st_size < 44) return 0;
  return static_cast<double>(st.st_size - 44) / (kRate * 2 * 2);
}

// Runs `child` in a child process and measures it.
template <class F>
Run measure(const std::string& out, F child) {
  ::unlink(out.c_str());
  const Clock::time_point start = Clock::now();
  const pid_t pid = ::fork();
  if (pid == 0) _exit(child());
  int status = 0;
  rusage ru{};
  ::wait4(pid, &status, 0, &ru);
  Run r;
  r.wall = std::chrono::duration<double>(Clock::now() - start).count();
  r.cpu = seconds(ru.ru_utime) + seconds(ru.ru_stime);
  r.maxRssMb = static_cast<double>(ru.ru_maxrss) / 1024;
  r.sound = soundOf(out);
  r.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return r;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

void print(const char* name, const std::vector<Run>& runs) {
  std::vector<double> wall, cpu, rss, speed;
  double sound = 0;
  for (const Run& r : runs) {
    wall.push_back(r.wall);
    cpu.push_back(r.cpu);
    rss.push_back(r.maxRssMb);
    speed.push_back(r.wall > 0 ? r.sound / r.wall : 0);
    sound = r.sound;
  }
  std::printf("%-22s %7.1f s %8.3f s %8.3f s %9.1fx %8.1fx %8.1f MiB\n", name, sound, median(wall),
              median(cpu), median(speed), median(cpu) > 0 ? sound / median(cpu) : 0, median(rss));
}

}  // namespace

int main(int argc, char** argv) {
  const std::string file = argc > 1 && argv[1][0] != 0 ? argv[1]
                                                       : TEMBRO_CORPUS_DIR
                               "/real/pianomidide__midis_Chopin_chpn_op33_4.mid";
  const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
  const std::string soundFont = tembro::synth::FindSoundFont();
  if (soundFont.empty()) {
    std::fprintf(stderr, "no General MIDI SoundFont is installed\n");
    return 1;
  }
  const std::string dir = "/tmp/tembro-bench-export-" + std::to_string(::getpid());
  ::mkdir(dir.c_str(), 0700);
  const std::string ours = dir + "/tembro.wav";
  const std::string theirs = dir + "/fluidsynth.wav";

  std::vector<Run> tembroRuns, fluidRuns;
  for (int i = 0; i < runs; ++i) {
    tembroRuns.push_back(measure(ours, [&] {
      tembro::synth::Options options;
      options.soundFont = soundFont;
      options.sampleRate = kRate;
      const platform::Error err = tembro::render::ExportFile(file, ours, options);
      if (err) std::fprintf(stderr, "%s\n", err.Text().c_str());
      return err ? 1 : 0;
    }));
    fluidRuns.push_back(measure(theirs, [&] {
      const int null = ::open("/dev/null", O_WRONLY);
      ::dup2(null, 1);
      ::dup2(null, 2);
      const std::string rate = std::to_string(kRate);
      ::execlp("fluidsynth", "fluidsynth", "-F", theirs.c_str(), "-T", "wav", "-r", rate.c_str(),
               soundFont.c_str(), file.c_str(), static_cast<char*>(nullptr));
      return 127;
    }));
    if (!tembroRuns.back().ok || !fluidRuns.back().ok) {
      std::fprintf(stderr, "run %d failed (tembro %d, fluidsynth %d)\n", i, tembroRuns.back().ok,
                   fluidRuns.back().ok);
      return 1;
    }
  }
  std::printf("file: %s\nSoundFont: %s, %d Hz, 16-bit WAV, medians of %d runs\n", file.c_str(),
              soundFont.c_str(), kRate, runs);
  std::printf("%-22s %9s %10s %10s %10s %9s %12s\n", "", "sound", "wall", "cpu", "x realtime",
              "x per cpu", "peak memory");
  print("tembro --export", tembroRuns);
  print("fluidsynth -F", fluidRuns);
  ::unlink(ours.c_str());
  ::unlink(theirs.c_str());
  ::rmdir(dir.c_str());
  return 0;
}
