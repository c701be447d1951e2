// Tembro: start-up and shutdown of the player.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <memory>
#include <span>
#include <string>

#include <fmt/format.h>

#include <QApplication>
#include <QCloseEvent>
#include <QFile>
#include <QIcon>
#include <QMainWindow>
#include <QSize>

#include "i18n/i18n.h"
#include "platform/left_behind.h"
#include "player/open_player.h"
#include "player/remembered_output.h"
#include "player/session.h"
#include "render/exporter.h"
#include "ui/command_line.h"
#include "ui/gui_thread.h"
#include "ui/main_ui.h"
#include "ui/mpris.h"
#include "ui/output_choice.h"
#include "ui/output_watch.h"
#include "ui/queue_row.h"
#include "ui/quit_signals.h"
#include "ui/settings.h"
#include "ui/single_instance.h"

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

// Chooses the remembered output again: the port alone, or a destination
// when it is there. A destination that is not there leaves the built-in
// synthesizer, with a line saying so.
void chooseRemembered(tembro::player::Player& player, const std::string& remembered) {
  if (!tembro::player::NamesADestination(remembered)) {
    if (auto c = tembro::player::FindRemembered(remembered, {})) player.Choose(*c);
    return;
  }
  player.ListDestinations([&player, remembered](std::vector<tembro::layers::Destination> all) {
    if (auto c = tembro::player::FindRemembered(remembered, all)) {
      player.Choose(*c);
      return;
    }
    const std::string name = remembered.substr(remembered.find('|') + 1);
    logLine("The remembered output \"" + name +
            "\" is not there: playing through the built-in synthesizer");
  });
}

}  // namespace

int main(int argc, char** argv) {
  const tembro::ui::CommandLine line = tembro::ui::ParseCommandLine(
      std::span<char* const>(argv, static_cast<size_t>(std::max(argc, 0)))
          .subspan(argc > 0 ? 1 : 0));
  switch (line.action) {
    case tembro::ui::CommandLine::Action::Help:
      std::printf("%s", tembro::ui::HelpText().c_str());
      return 0;
    case tembro::ui::CommandLine::Action::Version:
      std::printf("%s\n", tembro::ui::VersionLine(kMetadata.version).c_str());
      return 0;
    case tembro::ui::CommandLine::Action::Misuse:
      std::fprintf(stderr, "%s\n%s\n", line.error.c_str(), tembro::ui::UsageLine().c_str());
      return 2;
    case tembro::ui::CommandLine::Action::Export: {
      // No window, no MIDI layer, no audio device: the synthesizer renders
      // offline with the remembered sound (SoundFont, volume, effects).
      QString problem;
      const tembro::ui::Settings remembered =
          tembro::ui::LoadSettings(tembro::ui::SettingsPath(), &problem);
      if (!problem.isEmpty()) std::fprintf(stderr, "tembro: %s\n", problem.toUtf8().constData());
      tembro::synth::Options sound;
      sound.soundFont = QFile::encodeName(remembered.soundFont).toStdString();
      sound.gain = tembro::player::GainForVolume(remembered.volume);
      sound.reverb = remembered.reverb;
      sound.chorus = remembered.chorus;
      const platform::Error err =
          tembro::render::ExportFile(line.files.front(), line.exportTo, sound);
      if (err) {
        std::fprintf(stderr, "tembro: %s\n", err.Text().c_str());
        return 1;
      }
      return 0;
    }
    case tembro::ui::CommandLine::Action::Run:
      break;
  }

  // One Tembro per desktop session: a later start hands its files to the
  // running window and ends here, before it opens a port or a synthesizer.
  auto single = tembro::ui::SingleInstance::Claim(line.files);
  if (!single) {
    std::fprintf(stderr, "tembro: %s\n", single.error().Text().c_str());
    return 1;
  }
  if ((*single)->GetRole() == tembro::ui::SingleInstance::Role::HandedOver) return 0;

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

  // The toolkit sees only the program name: the command line is Tembro's.
  int qtArgc = 1;
  char* qtArgv[] = {argc > 0 ? argv[0] : const_cast<char*>("tembro"), nullptr};
  QApplication app(qtArgc, qtArgv);
  app.setProperty("buildNumber", kMetadata.build);
  app.setProperty("releaseBuild", kMetadata.release);
  QApplication::setWindowIcon(QIcon(QString::fromLatin1(kMetadata.icon)));
  tembro::i18n::InstallToolkitTranslations();

  // What the last run left: a settings file that cannot be read changes
  // nothing but this line.
  const QString settingsPath = tembro::ui::SettingsPath();
  QString problem;
  const tembro::ui::Settings remembered = tembro::ui::LoadSettings(settingsPath, &problem);
  if (!problem.isEmpty()) logLine(problem.toStdString());

  // The rules of the queue, the repeat and the volume that the window, the
  // desktop's controls and later starts share; the player's news reaches it
  // on the GUI thread.
  tembro::player::Session session(player,
                                  {tembro::ui::PostToGuiThread(&app), tembro::ui::RestOfFolder});
  Window window;
  window.setWindowTitle(QStringLiteral("Tembro"));
  QWidget* content =
      tembro::ui::BuildMainUI(&window, session, tembro::ui::BuildOutputChoice(&window, player));
  window.setCentralWidget(content);
  window.resize(remembered.windowSize.isValid()
                    ? remembered.windowSize
                    : QSize(tembro::ui::kFirstWidth, tembro::ui::kFirstHeight));
  // Files on the command line take the place of the remembered queue.
  tembro::ui::ApplySettings(content, remembered, line.files.empty());
  window.onCloseRequest = [&session] { session.Stop(); };
  tembro::ui::WatchOutput(&window, player);
  tembro::ui::CloseOnSignals(&window);
  // Media keys and the desktop's player controls, where there is a session
  // bus; without one Tembro runs as before, with this one line in the log.
  if (const platform::Error err =
          tembro::ui::ServeMpris(tembro::ui::WindowHooks(&window, session), &window)) {
    logLine(err.Text());
  }
  window.show();
  (*single)->Serve(&window, [&session](const QStringList& paths) {
    (void)tembro::ui::OpenPaths(session, paths, true);
  });
  // The built-in synthesizer loads on its own thread and joins when ready.
  player.Start();
  chooseRemembered(player, remembered.output.toStdString());
  // Files given on the command line open as files chosen in the window (one
  // that cannot be read gets the error dialog): they form the queue, and the
  // first plays at once.
  if (!line.files.empty()) {
    QStringList files;
    for (const std::string& f : line.files) files.push_back(QFile::decodeName(f.c_str()));
    (void)tembro::ui::OpenPaths(session, files, true);
  }
  const int status = app.exec();
  (*single)->Close();

  tembro::ui::Settings now = remembered;
  tembro::ui::ReadSettings(content, &now);
  now.windowSize = window.size();
  now.output = QString::fromStdString(tembro::player::RememberedOutput(session.Now().output));
  if (!tembro::ui::SaveSettings(settingsPath, now, &problem)) logLine(problem.toStdString());

  // Playback stops, the outputs are silenced and closed, the port last.
  player.Close();
  // A thread stuck inside a MIDI or audio layer that never returned: the
  // libraries' own clean-up could wait on it, so the process ends here.
  platform::ExitIfLeftBehind(status);
  return status;
}
