#include "deliver/layers/jack/jack_port.h"

#include <jack/midiport.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "deliver/layers/errors.h"
#include "deliver/layers/jack/clients.h"
#include "platform/left_behind.h"
#include "platform/quote.h"

namespace tembro::layers::jack {
namespace {

// Room for two note-off bursts with their length words; the sender keeps the
// rest of a larger block until the ring has room again.
constexpr size_t kRingBytes = 32 * 1024;

// How long closing waits for the server to carry out what is still queued.
constexpr std::chrono::milliseconds kDrainLimit{500};

// A server that runs no cycle for this long while messages wait counts as
// not draining the port (its cycles are a few milliseconds apart).
constexpr std::chrono::milliseconds kNoCycleLimit{250};

using Length = uint32_t;

// What goes into the ring before a message's bytes.
struct Header {
  Length size = 0;
  jack_time_t time = 0;  // its time on JACK's clock (microseconds)
};

}  // namespace

JackPort::JackPort(std::string name) : name_(name), portName_(std::move(name)) {}

JackPort::JackPort(std::string client, std::string port, std::string destination)
    : name_(std::move(client)), portName_(std::move(port)), destination_(std::move(destination)) {}

JackPort::~JackPort() {
  std::lock_guard lock(mu_);
  closeLocked();
}

bool JackPort::IsOpen() const {
  std::lock_guard lock(mu_);
  return client_ != nullptr;
}

platform::Error JackPort::Open() {
  std::lock_guard lock(mu_);
  if (client_ != nullptr) return {};
  SilenceLibrary();
  jack_status_t status{};
  jack_client_t* client = OpenClient(name_, &status);
  if (client == nullptr) {
    if ((status & JackServerFailed) != 0) {
      return platform::FormatError("no JACK server is running under the name {}",
                                   platform::Quote(ServerName()));
    }
    return platform::FormatError("can't open JACK client {}: status {:#x}", platform::Quote(name_),
                                 static_cast<unsigned>(status));
  }
  jack_port_t* port =
      jack_port_register(client, portName_.c_str(), JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
  if (port == nullptr) {
    CloseClient(client);
    return platform::FormatError("can't register JACK port {}", platform::Quote(portName_));
  }
  jack_ringbuffer_t* ring = jack_ringbuffer_create(kRingBytes);
  if (ring == nullptr) {
    CloseClient(client);
    return platform::FormatError("can't open JACK port {}: out of memory", platform::Quote(name_));
  }
  client_ = client;
  port_ = port;
  ring_ = ring;
  gone_.store(false);
  jack_set_process_callback(client, &JackPort::process, this);
  jack_on_info_shutdown(client, &JackPort::shutdown, this);
  if (jack_activate(client) != 0) {
    closeLocked();
    return platform::FormatError("can't activate JACK client {}", platform::Quote(name_));
  }
  if (!destination_.empty()) {
    if (jack_port_by_name(client, destination_.c_str()) == nullptr) {
      closeLocked();
      return platform::FormatError("can't connect to JACK port {}: there is no such port",
                                   platform::Quote(destination_));
    }
    const int err = jack_connect(client, jack_port_name(port), destination_.c_str());
    if (err != 0 && err != EEXIST) {
      closeLocked();
      return platform::FormatError("can't connect to JACK port {}", platform::Quote(destination_));
    }
  }
  return {};
}

void JackPort::closeLocked() {
  if (client_ == nullptr) return;
  if (!gone_.load()) {
    // What was sent last (the note-off burst at exit) is still in the ring:
    // let the server's cycles carry it out, and one more cycle deliver it,
    // before the port goes. A server that runs no cycles is not waited for
    // longer than kDrainLimit.
    using Clock = std::chrono::steady_clock;
    const auto limit = Clock::now() + kDrainLimit;
    uint64_t emptyAt = 0;
    bool empty = false;
    uint64_t seen = cycles_.load();
    auto seenAt = Clock::now();
    while (!gone_.load() && Clock::now() < limit) {
      const uint64_t now = cycles_.load();
      if (!empty && jack_ringbuffer_read_space(ring_) == 0) {
        empty = true;
        emptyAt = now;
      }
      if (empty && now >= emptyAt + 2) break;
      if (now != seen) {
        seen = now;
        seenAt = Clock::now();
      } else if (Clock::now() - seenAt > kNoCycleLimit) {
        break;  // a server that runs no cycles would not carry it out
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  if (!gone_.load()) {
    jack_deactivate(client_);
    CloseClient(client_);
    jack_ringbuffer_free(ring_);
  }
  // A client whose server shut down is left as it is, with its ring: with
  // another client of this process still open, jack_client_close crashed
  // inside libjack on it. A few kilobytes stay behind for each server lost,
  // kept with the program's other handles left behind on purpose.
  if (gone_.load()) {
    struct Kept {
      jack_client_t* client;
      jack_ringbuffer_t* ring;
    };
    platform::LeaveBehind("JACK client " + platform::Quote(name_) + " whose server went away",
                          std::make_shared<Kept>(Kept{client_, ring_}));
  }
  client_ = nullptr;
  port_ = nullptr;
  ring_ = nullptr;
}

platform::Error JackPort::Close() {
  std::lock_guard lock(mu_);
  closeLocked();
  return {};
}

platform::Error JackPort::Send(std::span<const uint8_t> msg) {
  return SendAt(msg, std::chrono::steady_clock::now());
}

platform::Error JackPort::SendAt(std::span<const uint8_t> msg,
                                 std::chrono::steady_clock::time_point at) {
  std::lock_guard lock(mu_);
  if (client_ == nullptr) return layers::ErrPortClosed();
  if (gone_.load(std::memory_order_acquire)) return layers::ErrPortGone();
  if (msg.empty()) return {};
  if (jack_ringbuffer_read_space(ring_) > 0) {
    // Messages wait: a server that has run no cycle for a while is not
    // draining the port (stalled or frozen), however much room is left.
    const uint64_t cycles = cycles_.load(std::memory_order_relaxed);
    const auto now = std::chrono::steady_clock::now();
    if (cycles != waitCycles_) {
      waitCycles_ = cycles;
      waitSince_ = now;
    } else if (now - waitSince_ > kNoCycleLimit) {
      return layers::ErrPortBusy();
    }
  }
  Header head;
  head.size = static_cast<Length>(msg.size());
  // JACK's clock now, less how long ago `at` was.
  const auto ago =
      std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - at)
          .count();
  const jack_time_t now = jack_get_time();
  head.time = ago > 0 ? now - std::min<jack_time_t>(now, static_cast<jack_time_t>(ago)) : now;
  const Length size = head.size;
  if (jack_ringbuffer_write_space(ring_) < sizeof head + size) return layers::ErrPortBusy();
  // Header and bytes go in as one piece, so the reader never sees a header
  // without its message.
  jack_ringbuffer_data_t vec[2];
  jack_ringbuffer_get_write_vector(ring_, vec);
  auto put = [&vec](const uint8_t* src, size_t n) {
    for (auto& v : vec) {
      const size_t k = std::min(n, v.len);
      std::copy_n(src, k, reinterpret_cast<uint8_t*>(v.buf));
      v.buf += k;
      v.len -= k;
      src += k;
      n -= k;
    }
  };
  put(reinterpret_cast<const uint8_t*>(&head), sizeof head);
  put(msg.data(), msg.size());
  jack_ringbuffer_write_advance(ring_, sizeof head + size);
  return {};
}

int JackPort::process(jack_nframes_t frames, void* arg) {
  auto* self = static_cast<JackPort*>(arg);
  void* buffer = jack_port_get_buffer(self->port_, frames);
  jack_midi_clear_buffer(buffer);
  jack_ringbuffer_t* ring = self->ring_;
  // This cycle's frames stand for the times of the cycle before: a message
  // goes one period after its time, at the frame of that time.
  const jack_nframes_t cycleStart = jack_last_frame_time(self->client_);
  jack_nframes_t next = 0;  // the first frame still free (the order stays)
  bool first = true;
  Header head;
  while (jack_ringbuffer_read_space(ring) >= sizeof head) {
    jack_ringbuffer_peek(ring, reinterpret_cast<char*>(&head), sizeof head);
    if (jack_ringbuffer_read_space(ring) < sizeof head + head.size) break;
    // Frame counters wrap: the difference is taken modulo 2^32.
    const auto since =
        static_cast<int32_t>(jack_time_to_frames(self->client_, head.time) - cycleStart);
    const int64_t frame = int64_t{since} + frames;
    if (frame >= frames) break;  // its time is in this cycle: the next one
    const auto at = std::max(next, static_cast<jack_nframes_t>(std::max<int64_t>(frame, 0)));
    jack_midi_data_t* dst = jack_midi_event_reserve(buffer, at, head.size);
    if (dst == nullptr && !first) break;  // the port is full: next cycle
    jack_ringbuffer_read_advance(ring, sizeof head);
    if (dst == nullptr) {
      // Larger than a whole cycle's buffer: it can never go out.
      jack_ringbuffer_read_advance(ring, head.size);
    } else {
      jack_ringbuffer_read(ring, reinterpret_cast<char*>(dst), head.size);
      next = at;
    }
    first = false;
  }
  self->cycles_.fetch_add(1, std::memory_order_relaxed);
  return 0;
}

void JackPort::OnGone(std::function<void()> fn) {
  std::lock_guard lock(goneMu_);
  onGone_ = std::move(fn);
}

void JackPort::shutdown(jack_status_t, const char*, void* arg) {
  auto* self = static_cast<JackPort*>(arg);
  self->gone_.store(true, std::memory_order_release);
  std::lock_guard lock(self->goneMu_);
  if (self->onGone_) self->onGone_();
}

}  // namespace tembro::layers::jack
