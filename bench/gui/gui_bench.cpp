// GUI thread CPU while the window follows playback of a dense list: the
// window built by BuildMainUI over a Sequencer whose port discards what it is
// sent, offscreen. Prints the CPU time of the GUI thread (and of the whole
// process) per second of playback.
//
//   bench_gui [--rate=EVENTS_PER_SECOND] [--seconds=S]
//
// Builds against BuildMainUI and the Sequencer's Play alone, so the same file
// measures earlier versions of the window too.
//
// Built with TEMBRO_BENCH_MPRIS (bench_mpris), the window is also served on
// the session bus (run it under dbus-run-session); --no-mpris leaves that
// out, for the same run to compare:
//
//   bench_mpris [--rate=EVENTS_PER_SECOND] [--seconds=S] [--no-mpris]

#include <sys/resource.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <QApplication>
#include <QEventLoop>
#include <QTimer>
#include <QWidget>

#include "deliver/layers/port.h"
#include "load/event.h"
#include "play/sequencer.h"
#include "player/player.h"
#include "ui/main_ui.h"
#ifdef TEMBRO_BENCH_MPRIS
#include "ui/mpris.h"
#endif

namespace {

class NullPort : public tembro::layers::Out {
 public:
  platform::Error Send(std::span<const uint8_t>) override {
    sent_.fetch_add(1, std::memory_order_relaxed);
    return {};
  }
  platform::Error Close() override { return {}; }
  bool IsOpen() const override { return true; }
  platform::Error Open() override { return {}; }
  std::string String() const override { return "null"; }
  size_t Sent() const { return sent_.load(); }

 private:
  std::atomic<size_t> sent_{0};
};

double ThreadCpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

double ProcessCpuSeconds() {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  return static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
         static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

// Notes on and off across 16 channels, evenly spaced at `rate` per second.
std::vector<tembro::load::PlaybackEvent> DenseList(double rate, double seconds) {
  const auto n = static_cast<size_t>(rate * seconds);
  const auto gap = std::chrono::nanoseconds(static_cast<int64_t>(1e9 / rate));
  std::vector<tembro::load::PlaybackEvent> events;
  events.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    const auto ch = static_cast<uint8_t>(i % 16);
    const auto key = static_cast<uint8_t>(36 + (i / 16) % 48);
    const uint8_t status = (i / 16) % 2 == 0 ? 0x90 : 0x80;
    events.push_back({i == 0 ? std::chrono::nanoseconds(0) : gap,
                      midilib::Message{static_cast<uint8_t>(status | ch), key, 0x40}});
  }
  return events;
}

}  // namespace

int main(int argc, char** argv) {
  double rate = 19200;
  double seconds = 10;
  [[maybe_unused]] bool mpris = true;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a.rfind("--rate=", 0) == 0) {
      rate = std::stod(a.substr(7));
    } else if (a.rfind("--seconds=", 0) == 0) {
      seconds = std::stod(a.substr(10));
#ifdef TEMBRO_BENCH_MPRIS
    } else if (a == "--no-mpris") {
      mpris = false;
#endif
    } else {
      std::fprintf(stderr, "unknown argument %s\n", a.c_str());
      return 2;
    }
  }
  qputenv("QT_QPA_PLATFORM", "offscreen");
  int qtArgc = 1;
  char name[] = "bench_gui";
  char* qtArgv[] = {name, nullptr};
  QApplication app(qtArgc, qtArgv);

  auto port = std::make_shared<NullPort>();
  tembro::player::Layers layers;
  layers.port = port;
  tembro::player::Player player(std::move(layers), {});
  tembro::play::Sequencer& seq = player.Sequencer();
  QWidget window;
  QWidget* content = tembro::ui::BuildMainUI(&window, player);
  content->setParent(&window);
  window.resize(500, 200);
  window.show();
#ifdef TEMBRO_BENCH_MPRIS
  if (mpris) {
    const platform::Error err =
        tembro::ui::ServeMpris(tembro::ui::WindowHooks(&window, content, player), &window);
    if (err) {
      std::fprintf(stderr, "%s (run under dbus-run-session)\n", err.Text().c_str());
      return 1;
    }
  }
  std::printf("mpris=%s ", mpris ? "on" : "off");
#endif

  const auto events = DenseList(rate, seconds);
  seq.SetEvents(std::make_shared<const std::vector<tembro::load::PlaybackEvent>>(events));
  QEventLoop loop;
  auto shown = seq.OnStateChanged;
  seq.OnStateChanged = [&shown, &loop](tembro::play::State s) {
    if (shown) shown(s);
    if (s == tembro::play::State::Stopped) {
      QMetaObject::invokeMethod(
          &loop, [&loop] { loop.quit(); }, Qt::QueuedConnection);
    }
  };

  const double gui0 = ThreadCpuSeconds();
  const double cpu0 = ProcessCpuSeconds();
  const auto t0 = std::chrono::steady_clock::now();
  seq.Play();
  loop.exec();
  // Whatever the playback thread queued for the window is part of the cost.
  QCoreApplication::processEvents(QEventLoop::AllEvents);
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  const double gui = ThreadCpuSeconds() - gui0;
  const double cpu = ProcessCpuSeconds() - cpu0;
  std::printf(
      "events=%zu rate=%.0f/s playback=%.2fs  GUI thread cpu=%.3fs (%.2f%% of a core)  process "
      "cpu=%.3fs (%.2f%% of a core)  sent=%zu\n",
      events.size(), rate, wall, gui, 100 * gui / wall, cpu, 100 * cpu / wall, port->Sent());
  return 0;
}
