#include "ui/output_watch.h"

#include <memory>

#include <QMainWindow>
#include <QObject>
#include <QStatusBar>

#include "deliver/output.h"
#include "i18n/i18n.h"
#include "play/sequencer.h"
#include "ui/gui_thread.h"

namespace tembro::ui {

void WatchOutput(QMainWindow* window, play::Sequencer& seq, deliver::Output& out) {
  auto runner = std::make_shared<GuiRunner>(window);
  QObject::connect(window, &QObject::destroyed, [runner] { runner->Detach(); });
  out.SetOnStatus([runner, window, &seq](deliver::OutputStatus status) {
    runner->Run([window, &seq, status] {
      const char* text = "MIDI output reconnected";
      if (status == deliver::OutputStatus::Stalled) {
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
