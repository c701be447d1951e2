// Tembro: start-up and shutdown of the player.
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <memory>
#include <span>
#include <string>

#include <QApplication>
#include <QCloseEvent>
#include <QIcon>
#include <QMainWindow>

#include "deliver/output.h"
#include "deliver/routing.h"
#include "i18n/i18n.h"
#include "midilib/builders.h"
#include "play/outlet.h"
#include "play/sequencer.h"
#include "ui/main_ui.h"
#include "ui/output_choice.h"
#include "ui/output_watch.h"
#include "ui/quit_signals.h"

namespace {

struct AppMetadata {
  const char* id;
  const char* name;
  const char* version;
  int build;
  const char* icon;
  bool release;
};

constexpr AppMetadata kMetadata{"org.tembro.Tembro", "Tembro.exe", "1.0.0", 1,
                                ":/Icon-512.png",    true};

// Recorded with the toolkit before main runs; the application object created
// later picks these up.
[[maybe_unused]] const bool kRegistered = [] {
  QCoreApplication::setApplicationName(QString::fromLatin1(kMetadata.name));
  QCoreApplication::setApplicationVersion(QString::fromLatin1(kMetadata.version));
  QGuiApplication::setDesktopFileName(QString::fromLatin1(kMetadata.id));
  return true;
}();

// The standard logger's form: "YYYY/MM/DD HH:MM:SS message", local time.
void logLine(const std::string& message) {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y/%m/%d %H:%M:%S", &local);
  std::fprintf(stderr, "%s %s\n", stamp, message.c_str());
  std::fflush(stderr);
}

// The one window; a close request first runs the intercept.
class Window : public QMainWindow {
 public:
  std::function<void()> onCloseRequest;

 protected:
  void closeEvent(QCloseEvent* event) override {
    if (onCloseRequest) onCloseRequest();
    event->accept();
  }
};

// The sequencer's outlet over the output: blocks go out message by message;
// the silence is the output's note-off burst, then Sustain off (controller
// 64) and All Sound Off (controller 120) on every channel.
class OutputOutlet : public tembro::play::Outlet {
 public:
  explicit OutputOutlet(tembro::deliver::Output& output) : output_(output) {}
  void Send(std::span<const midilib::Message> block) override {
    for (const midilib::Message& m : block) (void)output_.Send(m);
  }
  void Silence() override {
    output_.AllNotesOff();
    for (uint8_t channel = 0; channel < 16; ++channel) {
      (void)output_.Send(midilib::channelMessage2(channel, 0xB, 64, 0));
      (void)output_.Send(midilib::channelMessage2(channel, 0xB, 120, 0));
    }
  }

 private:
  tembro::deliver::Output& output_;
};

// Closes the output on every way out of main, as the last action.
struct CloseAtExit {
  tembro::deliver::Output& output;
  ~CloseAtExit() { output.Close(); }
};

}  // namespace

int main(int argc, char** argv) {
  tembro::i18n::Init();

  auto output = tembro::deliver::NewOutput("Tembro");
  if (!output) {
    logLine("MIDI init failed: " + output.error().Text());
    return 1;
  }
  const CloseAtExit closeOutput{**output};

  // Destroyed before the output is closed: its playback thread is joined.
  OutputOutlet outlet(**output);
  auto seq = std::make_unique<tembro::play::Sequencer>(outlet);
  // Where the music goes besides the port.
  auto routing = std::make_unique<tembro::deliver::Routing>(**output, tembro::synth::Options{});

  // The program reads no command line: the toolkit sees only the program name.
  int qtArgc = 1;
  char* qtArgv[] = {argc > 0 ? argv[0] : const_cast<char*>("tembro"), nullptr};
  QApplication app(qtArgc, qtArgv);
  app.setProperty("buildNumber", kMetadata.build);
  app.setProperty("releaseBuild", kMetadata.release);
  QApplication::setWindowIcon(QIcon(QString::fromLatin1(kMetadata.icon)));
  tembro::i18n::InstallToolkitTranslations();

  Window window;
  window.setWindowTitle(QStringLiteral("Tembro"));
  window.setCentralWidget(
      tembro::ui::BuildMainUI(&window, *seq, tembro::ui::BuildOutputChoice(&window, *routing)));
  window.resize(500, 200);
  window.onCloseRequest = [&seq] { seq->Stop(); };
  tembro::ui::WatchOutput(&window, *seq, **output);
  tembro::ui::CloseOnSignals(&window);
  window.show();
  // The built-in synthesizer loads on its own thread and joins when ready.
  routing->Start();
  const int status = app.exec();

  (*output)->SetOnStatus(nullptr);
  seq.reset();
  // Silenced and left before the port closes.
  routing.reset();
  (*output)->Close();
  if ((*output)->Abandoned()) {
    // A sender thread is still inside a MIDI layer that never returned; the
    // library's own clean-up could wait on it, so the process ends here.
    std::fflush(nullptr);
    std::_Exit(status);
  }
  return status;
}
