#pragma once

#include <functional>
#include <memory>
#include <mutex>

#include "platform/listeners.h"

class QObject;

namespace tembro::ui {

// Runs work on the GUI thread on behalf of a widget: at once when called on
// the GUI thread, otherwise queued for it without waiting. Once the widget is
// going away (Detach), queued and later work is dropped, so a thread that
// still reports after the window is gone touches nothing. Make it on the GUI
// thread.
class GuiRunner {
 public:
  explicit GuiRunner(QObject* target);

  void Run(std::function<void()> fn);
  // Called on the GUI thread when the target is being destroyed.
  void Detach();

 private:
  friend std::function<void(std::function<void()>)> PostToGuiThread(QObject* context);
  class Receiver;

  std::mutex mu_;
  QObject* target_;
  // Takes queued work on the GUI thread; a child of the target, so work still
  // queued when the target goes is dropped with it.
  Receiver* receiver_;
};

// Runs each function given on the GUI thread, later, in the order given;
// dropped once `context` is gone.
std::function<void(std::function<void()>)> PostToGuiThread(QObject* context);

// Keeps `sub` (a listener of the player) until `owner` is destroyed.
void KeepUntilDestroyed(QObject* owner, platform::Subscription sub);

}  // namespace tembro::ui
