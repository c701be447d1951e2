#include "deliver/layers/alsa/alsa_port.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <utility>

#include <fmt/format.h>

#include "deliver/layers/errors.h"
#include "platform/quiet_layers.h"
#include "platform/quote.h"

namespace tembro::layers::alsa {
namespace {

// Enough for any channel or system message; system-exclusive messages grow
// the encoder to their size.
constexpr size_t kEncoderBytes = 256;

// The queue's clock: the high-resolution timer ticking at this rate when
// the kernel has it (the system timer ticks at the kernel's HZ, 4 ms apart
// on Debian's kernels).
constexpr unsigned kTimerHz = 4000;
// Room in the kernel for events queued ahead: a dense chord and a chase fit
// (the kernel's default is 500; 2000 is the most it grants).
constexpr size_t kOutputPool = 2000;
// The queue's clock and CLOCK_MONOTONIC go at the same pace: the offset
// between them is read closely at the start, then checked now and then, each
// check moving it a quarter of the way (a reading taken while the thread was
// preempted would otherwise shift every stamp after it).
constexpr int64_t kResyncNs = 5'000'000'000;
constexpr int kFirstReadings = 10;
constexpr int kLaterReadings = 4;

std::string alsaText(int err) {
  return snd_strerror(err);
}

// A time on the queue's clock, in nanoseconds, as the sequencer stamps it.
snd_seq_real_time_t realTime(int64_t ns) {
  return {static_cast<unsigned>(ns / 1'000'000'000), static_cast<unsigned>(ns % 1'000'000'000)};
}

int64_t steadyNs(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
}

// Asks for the high-resolution timer; the queue keeps the system timer when
// the kernel has none.
void useFineTimer(snd_seq_t* seq, int queue) {
  snd_seq_queue_timer_t* timer = nullptr;
  snd_seq_queue_timer_alloca(&timer);
  if (snd_seq_get_queue_timer(seq, queue, timer) < 0) return;
  snd_timer_id_t* id = nullptr;
  snd_timer_id_alloca(&id);
  snd_timer_id_set_class(id, SND_TIMER_CLASS_GLOBAL);
  snd_timer_id_set_sclass(id, SND_TIMER_SCLASS_NONE);
  snd_timer_id_set_card(id, -1);
  snd_timer_id_set_device(id, SND_TIMER_GLOBAL_HRTIMER);
  snd_timer_id_set_subdevice(id, 0);
  snd_seq_queue_timer_set_type(timer, SND_SEQ_TIMER_ALSA);
  snd_seq_queue_timer_set_id(timer, id);
  snd_seq_queue_timer_set_resolution(timer, kTimerHz);
  (void)snd_seq_set_queue_timer(seq, queue, timer);
}

}  // namespace

AlsaPort::AlsaPort(std::string name) : name_(name), portName_(std::move(name)) {}

AlsaPort::AlsaPort(std::string client, std::string port, int destClient, int destPort)
    : name_(std::move(client)),
      portName_(std::move(port)),
      destClient_(destClient),
      destPort_(destPort) {}

AlsaPort::~AlsaPort() {
  std::lock_guard lock(mu_);
  closeLocked();
}

bool AlsaPort::IsOpen() const {
  std::lock_guard lock(mu_);
  return seq_ != nullptr;
}

platform::Error AlsaPort::Open() {
  std::lock_guard lock(mu_);
  if (seq_ != nullptr) return {};
  snd_seq_t* seq = nullptr;
  {
    // alsa-lib prints its own line when the sequencer device is missing; our
    // error value says it already.
    platform::QuietLayers quietly;
    // Non-blocking: a send never waits on the sequencer.
    if (int err = snd_seq_open(&seq, "default", SND_SEQ_OPEN_OUTPUT, SND_SEQ_NONBLOCK); err < 0) {
      return platform::FormatError(
          "can't open default MIDI out: cannot open the ALSA sequencer: {}", alsaText(err));
    }
  }
  if (int err = snd_seq_set_client_name(seq, name_.c_str()); err < 0) {
    snd_seq_close(seq);
    return platform::FormatError("can't open default MIDI out: cannot name the ALSA client {}: {}",
                                 platform::Quote(name_), alsaText(err));
  }
  const bool virtualPort = destClient_ < 0;
  const unsigned caps =
      virtualPort ? SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ : SND_SEQ_PORT_CAP_READ;
  const int port = snd_seq_create_simple_port(
      seq, portName_.c_str(), caps, SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_APPLICATION);
  if (port < 0) {
    snd_seq_close(seq);
    return platform::FormatError("can't open virtual out port: {}", alsaText(port));
  }
  if (!virtualPort) {
    if (int err = snd_seq_connect_to(seq, port, destClient_, destPort_); err < 0) {
      snd_seq_close(seq);
      return platform::FormatError("can't connect to ALSA port {}:{}: {}", destClient_, destPort_,
                                   alsaText(err));
    }
  }
  snd_midi_event_t* encoder = nullptr;
  if (int err = snd_midi_event_new(kEncoderBytes, &encoder); err < 0) {
    snd_seq_close(seq);
    return platform::FormatError("can't open virtual out port: {}", alsaText(err));
  }
  seq_ = seq;
  port_ = port;
  encoder_ = encoder;
  encoderBytes_ = kEncoderBytes;
  openQueueLocked();
  return {};
}

void AlsaPort::openQueueLocked() {
  queue_ = -1;
  lastStampNs_ = 0;
  resting_ = false;
  const int q = snd_seq_alloc_named_queue(seq_, name_.c_str());
  if (q < 0) return;
  (void)snd_seq_set_client_pool_output(seq_, kOutputPool);
  useFineTimer(seq_, q);
  // The start is an event of its own: out at once, waiting for room if it
  // must (there is nothing else in the pool yet).
  if (snd_seq_start_queue(seq_, q, nullptr) < 0 || snd_seq_drain_output(seq_) < 0) {
    (void)snd_seq_free_queue(seq_, q);
    return;
  }
  queue_ = q;
  syncedNs_ = 0;
  (void)queueNowLocked(steadyNs(std::chrono::steady_clock::now()));
}

int64_t AlsaPort::queueNowLocked(int64_t nowNs) {
  if (nowNs - syncedNs_ >= kResyncNs || syncedNs_ == 0) {
    const bool first = syncedNs_ == 0;
    // The reading taken in the shortest time is the closest: one that the
    // thread was preempted in is off by as much.
    snd_seq_queue_status_t* status = nullptr;
    snd_seq_queue_status_alloca(&status);
    int64_t shortest = INT64_MAX;
    int64_t offset = 0;
    for (int i = 0; i < (first ? kFirstReadings : kLaterReadings); ++i) {
      const int64_t before = steadyNs(std::chrono::steady_clock::now());
      if (snd_seq_get_queue_status(seq_, queue_, status) < 0) break;
      const int64_t after = steadyNs(std::chrono::steady_clock::now());
      if (after - before >= shortest) continue;
      shortest = after - before;
      const snd_seq_real_time_t* rt = snd_seq_queue_status_get_real_time(status);
      const int64_t queueNs = int64_t{rt->tv_sec} * 1'000'000'000 + rt->tv_nsec;
      offset = queueNs - (before + (after - before) / 2);
    }
    if (shortest != INT64_MAX) {
      offsetNs_ = first ? offset : offsetNs_ + (offset - offsetNs_) / 4;
      syncedNs_ = nowNs;
    }
  }
  return nowNs + offsetNs_;
}

bool AlsaPort::Queued() const {
  std::lock_guard lock(mu_);
  return queue_ >= 0;
}

platform::Error AlsaPort::Close() {
  std::lock_guard lock(mu_);
  closeLocked();
  return {};
}

void AlsaPort::closeLocked() {
  if (encoder_ != nullptr) snd_midi_event_free(encoder_);
  // Closing the client takes its port and subscriptions with it.
  if (seq_ != nullptr) snd_seq_close(seq_);
  encoder_ = nullptr;
  seq_ = nullptr;
  port_ = -1;
  queue_ = -1;
}

platform::Error AlsaPort::encodeLocked(std::span<const uint8_t> msg, snd_seq_event_t* ev) {
  if (msg.empty()) return platform::Error("alsadrv: empty message");
  if (msg.size() > encoderBytes_) {
    if (int err = snd_midi_event_resize_buffer(encoder_, msg.size()); err < 0) {
      return platform::FormatError("alsadrv: no room for a {}-byte message: {}", msg.size(),
                                   alsaText(err));
    }
    encoderBytes_ = msg.size();
  }
  // Every message starts afresh, with its own status byte.
  snd_midi_event_reset_encode(encoder_);
  snd_seq_ev_clear(ev);
  const long used = snd_midi_event_encode(encoder_, msg.data(), static_cast<long>(msg.size()), ev);
  if (used != static_cast<long>(msg.size()) || ev->type == SND_SEQ_EVENT_NONE) {
    return platform::FormatError("alsadrv: {} bytes starting {:02X} are not one MIDI message",
                                 msg.size(), msg[0]);
  }
  snd_seq_ev_set_source(ev, port_);
  snd_seq_ev_set_subs(ev);
  snd_seq_ev_set_direct(ev);
  return {};
}

platform::Error AlsaPort::outputLocked(snd_seq_event_t* ev, bool queued) {
  // Straight to the kernel: nothing stays behind in alsa-lib's output buffer
  // (which would be sent again, ahead of everything after it, for as long
  // as one subscriber stays full).
  const int sent = snd_seq_event_output_direct(seq_, ev);
  if (sent >= 0) return {};
  if (sent == -EAGAIN || sent == -ENOMEM) {
    // Into the queue: our share of the kernel's cells is used up until it
    // delivers some. Directly: a subscriber's input is full; it loses this
    // message, the others have it.
    return queued ? layers::ErrPortBusy() : platform::Error{};
  }
  return platform::FormatError("alsadrv: the sequencer refused the message: {}", alsaText(sent));
}

platform::Error AlsaPort::Send(std::span<const uint8_t> msg) {
  std::lock_guard lock(mu_);
  if (seq_ == nullptr) return layers::ErrPortClosed();
  snd_seq_event_t ev;
  if (platform::Error err = encodeLocked(msg, &ev)) return err;
  if (queue_ >= 0 && !resting_) {
    // Behind what the queue still holds, so that the order stays.
    const int64_t now = queueNowLocked(steadyNs(std::chrono::steady_clock::now()));
    if (lastStampNs_ > now) {
      snd_seq_real_time_t rt = realTime(lastStampNs_);
      snd_seq_ev_schedule_real(&ev, queue_, 0, &rt);
      return outputLocked(&ev, true);
    }
  }
  return outputLocked(&ev, false);
}

platform::Error AlsaPort::SendAt(std::span<const uint8_t> msg,
                                 std::chrono::steady_clock::time_point at) {
  std::lock_guard lock(mu_);
  if (seq_ == nullptr) return layers::ErrPortClosed();
  snd_seq_event_t ev;
  if (platform::Error err = encodeLocked(msg, &ev)) return err;
  if (queue_ < 0 || !wakeLocked()) return outputLocked(&ev, false);
  (void)queueNowLocked(steadyNs(std::chrono::steady_clock::now()));
  // A stamp already past goes out at once, still after those before it.
  const int64_t stamp =
      std::max(steadyNs(at + kLatency) + offsetNs_, std::max<int64_t>(lastStampNs_, 0));
  snd_seq_real_time_t rt = realTime(stamp);
  snd_seq_ev_schedule_real(&ev, queue_, 0, &rt);
  platform::Error err = outputLocked(&ev, true);
  if (!err) lastStampNs_ = stamp;
  return err;
}

bool AlsaPort::wakeLocked() {
  if (!resting_) return true;
  if (snd_seq_continue_queue(seq_, queue_, nullptr) < 0 || snd_seq_drain_output(seq_) < 0) {
    return false;
  }
  resting_ = false;
  // The queue's time stood still meanwhile: its offset is read afresh.
  syncedNs_ = 0;
  return true;
}

void AlsaPort::Rest() {
  std::lock_guard lock(mu_);
  if (seq_ == nullptr || queue_ < 0 || resting_) return;
  const int64_t now = queueNowLocked(steadyNs(std::chrono::steady_clock::now()));
  // Nothing queued since it opened or since Drop, or the last of it long out.
  if (lastStampNs_ != 0 && lastStampNs_ > now - std::chrono::nanoseconds(kRestAfter).count()) {
    return;
  }
  if (snd_seq_stop_queue(seq_, queue_, nullptr) < 0 || snd_seq_drain_output(seq_) < 0) return;
  resting_ = true;
}

void AlsaPort::Drop() {
  std::lock_guard lock(mu_);
  if (seq_ == nullptr || queue_ < 0) return;
  snd_seq_remove_events_t* remove = nullptr;
  snd_seq_remove_events_alloca(&remove);
  snd_seq_remove_events_set_condition(remove, SND_SEQ_REMOVE_OUTPUT);
  snd_seq_remove_events_set_queue(remove, queue_);
  (void)snd_seq_remove_events(seq_, remove);
  lastStampNs_ = 0;
}

}  // namespace tembro::layers::alsa
