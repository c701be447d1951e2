#include "ui/gui_thread.h"

#include <QMetaObject>
#include <QObject>
#include <QThread>

namespace tembro::ui {

void GuiRunner::Run(std::function<void()> fn) {
  std::unique_lock lock(mu_);
  if (target_ == nullptr) return;
  if (QThread::currentThread() == target_->thread()) {
    // The GUI thread itself: the target cannot go away while this runs.
    lock.unlock();
    fn();
    return;
  }
  QMetaObject::invokeMethod(target_, std::move(fn), Qt::QueuedConnection);
}

void GuiRunner::Detach() {
  std::lock_guard lock(mu_);
  target_ = nullptr;
}

}  // namespace tembro::ui
