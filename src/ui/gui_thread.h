#pragma once

#include <functional>
#include <memory>
#include <mutex>

class QObject;

namespace tembro::ui {

// Runs work on the GUI thread on behalf of a widget: at once when called on
// the GUI thread, otherwise queued for it without waiting. Once the widget is
// going away (Detach), queued and later work is dropped, so a thread that
// still reports after the window is gone touches nothing.
class GuiRunner {
 public:
  explicit GuiRunner(QObject* target) : target_(target) {}

  void Run(std::function<void()> fn);
  // Called on the GUI thread when the target is being destroyed.
  void Detach();

 private:
  std::mutex mu_;
  QObject* target_;
};

}  // namespace tembro::ui
