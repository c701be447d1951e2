#include "ui/gui_thread.h"

#include <memory>
#include <utility>

#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <QPointer>
#include <QThread>

// Qt is not built with ThreadSanitizer, so the lock of its event queue is
// invisible to it. Queued work tells it what that lock guarantees: whatever
// the calling thread did before Run happens before the work runs.
#if defined(__SANITIZE_THREAD__)
extern "C" void __tsan_acquire(void* addr);
extern "C" void __tsan_release(void* addr);
#define TEMBRO_TSAN_ACQUIRE(addr) __tsan_acquire(addr)
#define TEMBRO_TSAN_RELEASE(addr) __tsan_release(addr)
#else
#define TEMBRO_TSAN_ACQUIRE(addr) static_cast<void>(addr)
#define TEMBRO_TSAN_RELEASE(addr) static_cast<void>(addr)
#endif

namespace tembro::ui {
namespace {

const QEvent::Type kRunEvent = static_cast<QEvent::Type>(QEvent::User + 0x5447);

// One piece of queued work.
class RunEvent : public QEvent {
 public:
  explicit RunEvent(std::function<void()> work) : QEvent(kRunEvent), fn(std::move(work)) {}
  std::function<void()> fn;
};

// Queues `work` for `receiver`'s thread.
void post(QObject* receiver, std::function<void()> work) {
  auto* e = new RunEvent(std::move(work));
  TEMBRO_TSAN_RELEASE(e);
  QCoreApplication::postEvent(receiver, e);
}

}  // namespace

class GuiRunner::Receiver : public QObject {
 public:
  using QObject::QObject;

  bool event(QEvent* e) override {
    TEMBRO_TSAN_ACQUIRE(e);
    if (e->type() != kRunEvent) return QObject::event(e);
    static_cast<RunEvent*>(e)->fn();
    return true;
  }
};

GuiRunner::GuiRunner(QObject* target) : target_(target), receiver_(new Receiver(target)) {}

void GuiRunner::Run(std::function<void()> fn) {
  std::unique_lock lock(mu_);
  if (target_ == nullptr) return;
  if (QThread::currentThread() == target_->thread()) {
    // The GUI thread itself: the target cannot go away while this runs.
    lock.unlock();
    fn();
    return;
  }
  post(receiver_, std::move(fn));
}

void GuiRunner::Detach() {
  std::lock_guard lock(mu_);
  target_ = nullptr;
}

std::function<void(std::function<void()>)> PostToGuiThread(QObject* context) {
  // Goes with `context`; made here, on the GUI thread.
  QPointer<QObject> receiver = new GuiRunner::Receiver(context);
  return [receiver](std::function<void()> fn) {
    if (QObject* r = receiver.data()) post(r, std::move(fn));
  };
}

void KeepUntilDestroyed(QObject* owner, platform::Subscription sub) {
  auto held = std::make_shared<platform::Subscription>(std::move(sub));
  QObject::connect(owner, &QObject::destroyed, [held] { held->Cancel(); });
}

}  // namespace tembro::ui
