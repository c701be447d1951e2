#pragma once

// A client of the ALSA sequencer for the tests that need a real one.

#include <alsa/asoundlib.h>
#include <poll.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace tembro::apptest {

// A running queue's time minus CLOCK_MONOTONIC, read through `seq` a few
// times: the quickest reading is the closest. Nothing when the sequencer
// refuses the reading.
inline std::optional<std::chrono::nanoseconds> QueueOffset(snd_seq_t* seq, int queue) {
  using Clock = std::chrono::steady_clock;
  snd_seq_queue_status_t* status;
  snd_seq_queue_status_alloca(&status);
  auto quickest = std::chrono::nanoseconds::max();
  std::optional<std::chrono::nanoseconds> offset;
  for (int i = 0; i < 20; ++i) {
    const auto before = Clock::now();
    if (snd_seq_get_queue_status(seq, queue, status) < 0) return std::nullopt;
    const auto after = Clock::now();
    if (after - before >= quickest) continue;
    quickest = after - before;
    const snd_seq_real_time_t* rt = snd_seq_queue_status_get_real_time(status);
    const std::chrono::nanoseconds queueNow(int64_t{rt->tv_sec} * 1'000'000'000 + rt->tv_nsec);
    offset = queueNow - (before + (after - before) / 2).time_since_epoch();
  }
  return offset;
}

// A client of the ALSA sequencer: lists the clients and their ports, and
// records what reaches its one input port "in", as raw bytes with the time of
// arrival. A thread of its own reads the events as they come, from Open on
// or, for a subscriber that stops reading, only from StartReading on.
class AlsaReceiver {
 public:
  using Bytes = std::vector<uint8_t>;
  using Clock = std::chrono::steady_clock;  // CLOCK_MONOTONIC
  explicit AlsaReceiver(std::string name = "tembro-alsa-test") : name_(std::move(name)) {}

  struct Port {
    int client = -1;
    int port = -1;
    std::string name;
    unsigned caps = 0;
  };
  struct Client {
    int id = -1;
    std::string name;
    std::vector<Port> ports;
  };
  struct Arrival {
    Bytes bytes;
    // When the reading thread had it; with a stamping receiver, when the
    // kernel put it into the receiver's input (CLOCK_MONOTONIC as well).
    Clock::time_point at;
    // The stamp itself: the stamping queue's time (ns), or -1 unstamped.
    int64_t stamp = -1;
  };

  // `stamped`: the kernel stamps each arrival on a queue of the receiver's
  // own, so that its time does not depend on when the reading thread wakes.
  bool Open(bool reading = true, int inputPool = 2000, bool stamped = false) {
    if (snd_seq_open(&seq_, "default", SND_SEQ_OPEN_DUPLEX, SND_SEQ_NONBLOCK) < 0) return false;
    snd_seq_set_client_name(seq_, name_.c_str());
    // By default the largest input pool the kernel allows (the default holds
    // 200 events): when it overflows, ALSA drops the events and empties it.
    if (snd_seq_set_client_pool_input(seq_, static_cast<std::size_t>(inputPool)) < 0) return false;
    snd_seq_port_info_t* info;
    snd_seq_port_info_alloca(&info);
    snd_seq_port_info_set_name(info, "in");
    snd_seq_port_info_set_capability(info, SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_SUBS_WRITE);
    snd_seq_port_info_set_type(info,
                               SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_APPLICATION);
    if (stamped) {
      queue_ = snd_seq_alloc_queue(seq_);
      if (queue_ < 0) return false;
      snd_seq_port_info_set_timestamping(info, 1);
      snd_seq_port_info_set_timestamp_real(info, 1);
      snd_seq_port_info_set_timestamp_queue(info, queue_);
    }
    if (snd_seq_create_port(seq_, info) < 0) return false;
    port_ = snd_seq_port_info_get_port(info);
    if (stamped) {
      if (snd_seq_start_queue(seq_, queue_, nullptr) < 0 || snd_seq_drain_output(seq_) < 0) {
        return false;
      }
      const auto offset = QueueOffset(seq_, queue_);
      if (!offset) return false;
      queueZero_ = Clock::time_point(-*offset);
    }
    if (snd_midi_event_new(1 << 16, &decoder_) < 0) return false;
    snd_midi_event_no_status(decoder_, 1);  // every message with its status byte
    if (reading) StartReading();
    return true;
  }

  void StartReading() {
    if (!reader_.joinable()) reader_ = std::thread([this] { read(); });
  }

  // A stamping receiver stamps each arrival with the time of `queue` from
  // now on (another client's, say); Arrival::stamp is then that queue's time
  // and Arrival::at means nothing.
  bool StampOn(int queue) {
    snd_seq_port_info_t* info;
    snd_seq_port_info_alloca(&info);
    if (queue_ < 0 || snd_seq_get_port_info(seq_, port_, info) < 0) return false;
    snd_seq_port_info_set_timestamp_queue(info, queue);
    return snd_seq_set_port_info(seq_, port_, info) >= 0;
  }

  // The client's id on the sequencer.
  int Id() const { return snd_seq_client_id(seq_); }

  // Free cells of the input pool: 0 once a client that does not read has
  // been sent as much as the pool holds.
  int InputFree() {
    snd_seq_client_pool_t* pool;
    snd_seq_client_pool_alloca(&pool);
    if (snd_seq_get_client_pool(seq_, pool) < 0) return -1;
    return static_cast<int>(snd_seq_client_pool_get_input_free(pool));
  }

  ~AlsaReceiver() {
    stop_ = true;
    if (reader_.joinable()) reader_.join();
    if (decoder_ != nullptr) snd_midi_event_free(decoder_);
    if (seq_ != nullptr) snd_seq_close(seq_);
  }

  std::vector<Client> Clients() {
    std::vector<Client> all;
    snd_seq_client_info_t* ci;
    snd_seq_port_info_t* pi;
    snd_seq_client_info_alloca(&ci);
    snd_seq_port_info_alloca(&pi);
    snd_seq_client_info_set_client(ci, -1);
    while (snd_seq_query_next_client(seq_, ci) >= 0) {
      Client c{snd_seq_client_info_get_client(ci), snd_seq_client_info_get_name(ci), {}};
      snd_seq_port_info_set_client(pi, c.id);
      snd_seq_port_info_set_port(pi, -1);
      while (snd_seq_query_next_port(seq_, pi) >= 0) {
        c.ports.push_back({c.id, snd_seq_port_info_get_port(pi), snd_seq_port_info_get_name(pi),
                           snd_seq_port_info_get_capability(pi)});
      }
      all.push_back(std::move(c));
    }
    return all;
  }

  // The clients called `name`, once at least one is there.
  std::vector<Client> WaitForClient(const std::string& name, std::chrono::milliseconds timeout) {
    const auto end = Clock::now() + timeout;
    while (true) {
      std::vector<Client> found;
      for (Client& c : Clients()) {
        if (c.name == name) found.push_back(std::move(c));
      }
      if (!found.empty() || Clock::now() >= end) return found;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }

  bool SubscribeTo(const Port& source) {
    return snd_seq_connect_from(seq_, port_, source.client, source.port) >= 0;
  }

  std::vector<Arrival> Received() {
    std::lock_guard lock(mu_);
    return received_;
  }

  // Waits until `n` messages have arrived and then a little longer, so that
  // a surplus would show; returns what arrived.
  std::vector<Arrival> WaitFor(std::size_t n, std::chrono::milliseconds timeout) {
    const auto end = Clock::now() + timeout;
    while (Received().size() < n && Clock::now() < end)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    return Received();
  }

  // Sequencer events that were not MIDI messages (none are expected).
  int Foreign() const { return foreign_.load(); }
  // Times the input pool overflowed and ALSA dropped what it held: this
  // receiver did not keep up, whatever the sender did.
  int Overruns() const { return overruns_.load(); }

 private:
  void read() {
    const int count = snd_seq_poll_descriptors_count(seq_, POLLIN);
    std::vector<pollfd> fds(static_cast<std::size_t>(count));
    snd_seq_poll_descriptors(seq_, fds.data(), static_cast<unsigned>(count), POLLIN);
    unsigned char buf[1 << 16];
    while (!stop_) {
      if (poll(fds.data(), fds.size(), 50) <= 0) continue;
      snd_seq_event_t* ev = nullptr;
      int got;
      while ((got = snd_seq_event_input(seq_, &ev)) >= 0 && ev != nullptr) {
        auto at = Clock::now();
        int64_t stamp = -1;
        if (queue_ >= 0 && (ev->flags & SND_SEQ_TIME_STAMP_MASK) == SND_SEQ_TIME_STAMP_REAL) {
          stamp = int64_t{ev->time.time.tv_sec} * 1'000'000'000 + ev->time.time.tv_nsec;
          // Meaningful only on the receiver's own queue (see StampOn).
          at = queueZero_ +
               std::chrono::duration_cast<Clock::duration>(std::chrono::nanoseconds(stamp));
        }
        const long n = snd_midi_event_decode(decoder_, buf, sizeof buf, ev);
        if (n <= 0) {
          ++foreign_;
          continue;
        }
        std::lock_guard lock(mu_);
        received_.push_back({Bytes(buf, buf + n), at, stamp});
      }
      if (got == -ENOSPC) ++overruns_;
    }
  }

  const std::string name_;
  snd_seq_t* seq_ = nullptr;
  snd_midi_event_t* decoder_ = nullptr;
  int port_ = -1;
  int queue_ = -1;               // a stamping receiver's
  Clock::time_point queueZero_;  // when the stamping queue's time was 0
  std::thread reader_;
  std::atomic<bool> stop_{false};
  std::atomic<int> foreign_{0};
  std::atomic<int> overruns_{0};
  std::mutex mu_;
  std::vector<Arrival> received_;
};

// The bytes of arrivals [from, to) (to is clipped to what arrived).
inline std::vector<AlsaReceiver::Bytes> BytesOf(const std::vector<AlsaReceiver::Arrival>& v,
                                                std::size_t from, std::size_t to) {
  std::vector<AlsaReceiver::Bytes> out;
  for (std::size_t i = from; i < std::min(to, v.size()); ++i) out.push_back(v[i].bytes);
  return out;
}

}  // namespace tembro::apptest
