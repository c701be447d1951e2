// Tembro: start-up and shutdown of the player.
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <memory>
#include <string>

#include <QApplication>
#include <QCloseEvent>
#include <QIcon>
#include <QMainWindow>

#include "i18n/i18n.h"
#include "platform/left_behind.h"
#include "player/open_player.h"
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

}  // namespace

int main(int argc, char** argv) {
  // Tembro never starts a JACK server of its own, also not when the built-in
  // synthesizer tries again to reach one that went away.
  setenv("JACK_NO_START_SERVER", "1", 0);
  tembro::i18n::Init();

  auto opened = tembro::player::OpenPlayer("Tembro");
  if (!opened) {
    logLine("MIDI init failed: " + opened.error().Text());
    return 1;
  }
  tembro::player::Player& player = **opened;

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
      tembro::ui::BuildMainUI(&window, player, tembro::ui::BuildOutputChoice(&window, player)));
  window.resize(500, 200);
  window.onCloseRequest = [&player] { player.Stop(); };
  tembro::ui::WatchOutput(&window, player);
  tembro::ui::CloseOnSignals(&window);
  window.show();
  // The built-in synthesizer loads on its own thread and joins when ready.
  player.Start();
  const int status = app.exec();

  // Playback stops, the outputs are silenced and closed, the port last.
  player.Close();
  // A thread stuck inside a MIDI or audio layer that never returned: the
  // libraries' own clean-up could wait on it, so the process ends here.
  platform::ExitIfLeftBehind(status);
  return status;
}
