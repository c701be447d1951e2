#pragma once

class QWidget;

namespace tembro::ui {

// Makes SIGTERM, SIGINT and SIGHUP take the path of the window's close
// button: the window is asked to close (its close intercept runs on the GUI
// thread) and the event loops end. The handlers only write to a pipe that
// the GUI thread watches. Call once, after the application object exists.
// Returns false when the pipe or the handlers cannot be set up (the signals
// then keep their default action).
bool CloseOnSignals(QWidget* window);

}  // namespace tembro::ui
