#include "deliver/synth_target.h"

#include <utility>

#include "deliver/silence.h"
#include "deliver/synth/synth.h"
#include "platform/worker.h"

namespace tembro::deliver {

namespace {
// The synthesizer never blocks for long, so the queue only fills when its
// thread cannot run; then messages are dropped, never waited for.
constexpr std::size_t kCapacity = 1 << 16;
}  // namespace

struct SynthTarget::Item {
  bool silence = false;
  midilib::Message msg;
  // When the sender handed it on: its time, which the synthesizer keeps.
  Clock::time_point at;
};

class SynthTarget::Queue : public platform::Worker<Item> {
 public:
  using platform::Worker<Item>::Worker;
};

SynthTarget::SynthTarget(std::shared_ptr<synth::Synth> synth)
    : queue_(std::make_unique<Queue>(
          "tembro-to-synth", kCapacity, [synth = std::move(synth)](Item& item, Queue::Control&) {
            if (!item.silence) {
              synth->SendAt(item.msg.Bytes(), item.at);
              return;
            }
            synth->Silence();
            // The controllers of the silence, after the note-offs it has made
            // needless.
            const auto& block = SilenceBlock();
            for (std::size_t i = NoteOffBurst().size(); i < block.size(); ++i) {
              synth->Send(block[i].Bytes());
            }
          })) {}

SynthTarget::~SynthTarget() {
  (void)Close(Clock::now() + std::chrono::seconds(1));
}

void SynthTarget::Send(std::span<const midilib::Message> block) {
  SendAt(block, Clock::now());
}

void SynthTarget::SendAt(std::span<const midilib::Message> block, Clock::time_point due) {
  (void)queue_->PushEach(block, [due](const midilib::Message& m) { return Item{false, m, due}; });
}

void SynthTarget::Silence() {
  (void)queue_->PushOrReplace(Item{true, {}, Clock::now()});
}

bool SynthTarget::Flush(Clock::time_point deadline) {
  return queue_->WaitIdle(deadline);
}

bool SynthTarget::Close(Clock::time_point deadline) {
  if (closed_) return closedCleanly_;
  closed_ = true;
  closedCleanly_ = queue_->Stop(deadline, Queue::Drain::Yes);
  return closedCleanly_;
}

}  // namespace tembro::deliver
