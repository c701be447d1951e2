#pragma once

#include <functional>

#include <QStringList>

// One Tembro per desktop session. The first start listens on a socket in the
// user's private runtime folder (see HandoverSocketPath); a later start hands
// its files to it and ends, before it opens a MIDI port or a synthesizer.

#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/error.h"

class QObject;
class QWidget;

namespace tembro::ui {

class SingleInstance {
 public:
  enum class Role {
    Alone,       // no one-instance rule here: run as usual
    First,       // this process listens; call Serve once the window exists
    HandedOver,  // the running Tembro took the files: end with status 0
  };

  // Decides this start's role, before the player opens. `files` are as given
  // on the command line, relative to the working folder; they are sent
  // absolute. A stale socket (nobody listening) is replaced. An error when a
  // running Tembro was reached but did not take the files, or when the files
  // do not fit in one message (kMaxHandoverBytes). Problems of the runtime
  // folder (not private, a name too long for a socket) give Alone, with a
  // line on standard error.
  [[nodiscard]] static platform::Result<std::unique_ptr<SingleInstance>> Claim(
      const std::vector<std::string>& files);

  ~SingleInstance();
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  Role GetRole() const { return role_; }

  // First only (does nothing otherwise); on the GUI thread, after the
  // application object exists. Accepts connections of this user only; a
  // complete message brings `window` to the front and hands its files to
  // `open` (on the GUI thread, outside the socket's handling). Anything else
  // (another user, bytes that are not a message, more than
  // kMaxHandoverBytes, a message not complete within a few seconds) is
  // dropped and changes nothing. `window` must outlive this object or Close
  // must come first.
  void Serve(QWidget* window, std::function<void(const QStringList& paths)> open);

  // Stops listening and removes the socket file while it is still this
  // process's. Also done on destruction.
  void Close();

 private:
  explicit SingleInstance(Role role) : role_(role) {}

  Role role_;
  int listenFd_ = -1;
  std::string path_;
  dev_t dev_ = 0;  // of the socket file bound here
  ino_t ino_ = 0;
  std::unique_ptr<QObject> serving_;  // the notifiers of the socket and its connections
};

}  // namespace tembro::ui
