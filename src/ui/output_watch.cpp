#include "ui/output_watch.h"

#include <memory>

#include <QMainWindow>
#include <QObject>
#include <QStatusBar>

#include "i18n/i18n.h"
#include "midi/output.h"
#include "sequencer/sequencer.h"
#include "ui/gui_thread.h"

namespace tembro::ui {

void WatchOutput(QMainWindow* window, sequencer::Sequencer& seq, midi::Output& out) {
  auto runner = std::make_shared<GuiRunner>(window);
  QObject::connect(window, &QObject::destroyed, [runner] { runner->Detach(); });
  out.SetOnStatus([runner, window, &seq](midi::OutputStatus status) {
    runner->Run([window, &seq, status] {
      const char* text = "MIDI output reconnected";
      if (status == midi::OutputStatus::Stalled) {
        // Its note-offs fail at once: nothing waits on the silent port.
        seq.Stop();
        text = "MIDI output stopped responding";
      }
      QStatusBar* line = window->statusBar();
      line->setObjectName(kStatusLine);
      line->showMessage(QString::fromStdString(i18n::T(text)));
    });
  });
}

}  // namespace tembro::ui
