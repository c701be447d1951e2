// GUI thread CPU while the window follows playback of a dense file: the
// window built by BuildMainUI over a Sequencer whose port discards what it is
// sent, offscreen. The file (notes on and off across 16 channels, evenly
// spaced) is written to a temporary folder and opened as a person opens one,
// so the channel panel shows its 16 rows and meters; --no-panel hides the
// panel (the Channels button), for the same run to compare. Prints the CPU
// time of the GUI thread (and of the whole process) per second of playback.
//
//   bench_gui [--rate=EVENTS_PER_SECOND] [--seconds=S] [--no-panel] [--height=PX]
//
// The window is 500 px wide and, unless --height says otherwise, tall enough
// for all 16 rows of the panel to be in sight (and so painted).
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
#include <QFile>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>

#include "deliver/layers/port.h"
#include "load/event.h"
#include "play/sequencer.h"
#include "player/player.h"
#include "player/session.h"
#include "ui/channel_panel.h"
#include "ui/gui_thread.h"
#include "ui/main_ui.h"
#include "ui/queue_row.h"
#include "ui/shaping_row.h"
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

constexpr int kWidth = 500;

// A format 0 file of `rate * seconds` notes on and off across 16 channels,
// one tick apart, its tempo set so that a tick lasts 1 / rate seconds. The
// velocities vary, so the meters change at every refresh.
std::vector<uint8_t> DenseFile(double rate, double seconds) {
  const auto n = static_cast<size_t>(rate * seconds);
  constexpr uint16_t kDivision = 960;
  const auto tempo = static_cast<uint32_t>(1e6 * kDivision / rate);  // microseconds a quarter
  std::vector<uint8_t> track = {0x00,
                                0xFF,
                                0x51,
                                0x03,
                                static_cast<uint8_t>(tempo >> 16),
                                static_cast<uint8_t>(tempo >> 8),
                                static_cast<uint8_t>(tempo)};
  track.reserve(track.size() + 4 * n + 4);
  for (size_t i = 0; i < n; ++i) {
    const auto ch = static_cast<uint8_t>(i % 16);
    const auto key = static_cast<uint8_t>(36 + (i / 16) % 48);
    const bool on = (i / 16) % 2 == 0;
    const auto velocity = static_cast<uint8_t>(on ? 1 + (i * 37 / 16) % 127 : 0x40);
    track.insert(track.end(), {static_cast<uint8_t>(i == 0 ? 0 : 1),
                               static_cast<uint8_t>((on ? 0x90 : 0x80) | ch), key, velocity});
  }
  track.insert(track.end(), {0x00, 0xFF, 0x2F, 0x00});
  std::vector<uint8_t> file = {
      'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, kDivision >> 8, kDivision & 0xFF,
      'M', 'T', 'r', 'k'};
  const auto size = static_cast<uint32_t>(track.size());
  file.insert(file.end(), {static_cast<uint8_t>(size >> 24), static_cast<uint8_t>(size >> 16),
                           static_cast<uint8_t>(size >> 8), static_cast<uint8_t>(size)});
  file.insert(file.end(), track.begin(), track.end());
  return file;
}

}  // namespace

int main(int argc, char** argv) {
  double rate = 19200;
  double seconds = 10;
  [[maybe_unused]] bool mpris = true;
  bool panel = true;
  int height = 760;  // every row of the panel in sight
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a.rfind("--rate=", 0) == 0) {
      rate = std::stod(a.substr(7));
    } else if (a.rfind("--seconds=", 0) == 0) {
      seconds = std::stod(a.substr(10));
    } else if (a.rfind("--height=", 0) == 0) {
      height = std::stoi(a.substr(9));
    } else if (a == "--no-panel") {
      panel = false;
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
  tembro::player::Session session(player,
                                  {tembro::ui::PostToGuiThread(&app), tembro::ui::RestOfFolder});
  QWidget window;
  QWidget* content = tembro::ui::BuildMainUI(&window, session);
  // Laid out over the whole window, as in Tembro.
  auto* layout = new QVBoxLayout(&window);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(content);
  window.resize(kWidth, height);
  window.show();
#ifdef TEMBRO_BENCH_MPRIS
  if (mpris) {
    const platform::Error err =
        tembro::ui::ServeMpris(tembro::ui::WindowHooks(&window, session), &window);
    if (err) {
      std::fprintf(stderr, "%s (run under dbus-run-session)\n", err.Text().c_str());
      return 1;
    }
  }
  std::printf("mpris=%s ", mpris ? "on" : "off");
#endif

  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("dense.mid"));
  {
    const std::vector<uint8_t> bytes = DenseFile(rate, seconds);
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) ||
        f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<qint64>(bytes.size())) !=
            static_cast<qint64>(bytes.size())) {
      std::fprintf(stderr, "cannot write %s\n", path.toStdString().c_str());
      return 1;
    }
  }
  if (!tembro::ui::OpenPaths(session, {path}, false)) {
    std::fprintf(stderr, "cannot open %s\n", path.toStdString().c_str());
    return 1;
  }
  if (!panel) {
    if (auto* b = content->findChild<QPushButton*>(tembro::ui::kChannelsButton)) b->click();
  }
  const QWidget* shownPanel = content->findChild<QWidget*>(tembro::ui::kChannelPanel);
  std::printf("panel=%s (%dx%d) ", shownPanel->isVisible() ? "shown" : "hidden",
              shownPanel->width(), shownPanel->height());
  const size_t events = player.Events()->size();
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
      events, rate, wall, gui, 100 * gui / wall, cpu, 100 * cpu / wall, port->Sent());
  return 0;
}
