#pragma once

// Runs the real tembro executable with the test driver preloaded
// (tests/app/driver.cpp) and talks to the driver over its standard streams.

#include <chrono>
#include <string>
#include <vector>

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

namespace tembro::apptest {

class TembroProcess {
 public:
  // `env` is the environment to run in; the driver's variables are added
  // (the driver is preloaded first, then what LD_PRELOAD in `env` names).
  explicit TembroProcess(QProcessEnvironment env);
  ~TembroProcess();
  TembroProcess(const TembroProcess&) = delete;
  TembroProcess& operator=(const TembroProcess&) = delete;

  // Starts the program with `arguments` after its name.
  bool Start(const QStringList& arguments = {});
  // Waits for a line of the driver that starts with `prefix`; returns it, or
  // "" after the timeout or the end of the process.
  QString WaitLine(const QString& prefix, std::chrono::milliseconds timeout);
  // Sends one command and returns the driver's replies up to "done <cmd>"
  // (empty when it did not answer in time).
  QStringList Command(const QString& line,
                      std::chrono::milliseconds timeout = std::chrono::seconds(30));
  // Waits for the process to end; false on timeout.
  bool WaitExit(std::chrono::milliseconds timeout);

  int ExitCode() const { return proc_.exitCode(); }
  qint64 Pid() const { return proc_.processId(); }
  // CPU time (user + system) the running process has used so far, in
  // seconds; -1 when it cannot be read.
  double CpuSeconds() const;
  bool CrashExit() const { return proc_.exitStatus() == QProcess::CrashExit; }
  // Every line the driver printed so far, and everything on standard error.
  const QStringList& Lines() const { return lines_; }
  QString Stderr();

 private:
  bool readLine(std::chrono::milliseconds timeout);

  QProcess proc_;
  QStringList lines_;
  qsizetype next_ = 0;  // first line not yet consumed by WaitLine/Command
  QByteArray err_;
};

// A command and how long the program took to answer it.
struct Timed {
  QStringList replies;
  double ms = 0;
};
Timed Tap(TembroProcess& p, const QString& cmd);

// What the status line reads ("?" when the program did not answer).
QString StatusLine(TembroProcess& p);
// Waits until the status line reads `want`; what it last read otherwise.
QString WaitStatusLine(TembroProcess& p, const QString& want, std::chrono::milliseconds limit);

// Every text the status line has shown so far, oldest first.
QStringList StatusLines(TembroProcess& p);
// Waits until the status line has shown each of `want` after the first
// `skip` texts of StatusLines; returns the texts it showed after them.
QStringList WaitStatusLines(TembroProcess& p, qsizetype skip, const QStringList& want,
                            std::chrono::milliseconds limit);

// Closes the window and checks that the program then ends, with status 0,
// within `quick`; it is waited for up to `limit`. Prints how long it took,
// after `what`.
void ExpectCloseEndsIt(TembroProcess& p, const char* what, std::chrono::milliseconds quick,
                       std::chrono::milliseconds limit);

// The environment for a headless run: offscreen, no session bus chatter.
QProcessEnvironment HeadlessEnvironment();
// A new empty folder for XDG_CONFIG_HOME, removed when the test program ends.
QString FreshConfigFolder();

}  // namespace tembro::apptest
