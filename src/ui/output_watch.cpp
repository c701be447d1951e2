/*
 * Turns the player's output notices into translated messages in the window's status bar. Each
 * notice passes through a GuiRunner bound to the window, and both the subscription and the runner
 * end with the window.
 */
#include "ui/output_watch.h"

#include <memory>

#include <QMainWindow>
#include <QObject>
#include <QStatusBar>

#include "i18n/i18n.h"
#include "player/player.h"
#include "ui/gui_thread.h"

namespace tembro::ui {

void WatchOutput(QMainWindow* window, player::Player& player) {
  auto runner = std::make_shared<GuiRunner>(window);
  // The notice handler holds its own reference to the runner, so detaching is what keeps a late
  // notice from touching the destroyed window.
  QObject::connect(window, &QObject::destroyed, [runner] { runner->Detach(); });
  KeepUntilDestroyed(window, player.OnNotice([runner, window](player::Notice notice) {
    runner->Run([window, notice] {
      // Serves both OutputRestored and PortRestored, which leave it unchanged.
      const char* text = "MIDI output reconnected";
      switch (notice) {
        case player::Notice::OutputStalled:
          text = "MIDI output stopped responding";
          break;
        case player::Notice::PortStalled:
          text = "The Tembro port stopped responding; the music goes on";
          break;
        case player::Notice::OutputRestored:
        case player::Notice::PortRestored:
          break;
        case player::Notice::SynthRestored:
          text = "The built-in synthesizer is back";
          break;
      }
      QStatusBar* line = window->statusBar();
      line->setObjectName(kStatusLine);
      line->showMessage(QString::fromStdString(i18n::T(text)));
    });
  }));
}

}  // namespace tembro::ui
