// Prints every MIDI message that arrives from one JACK output port, in order,
// one line each as lower-case hex bytes, until SIGINT or SIGTERM; then says on
// stderr how many messages did not fit its buffer (0 unless the reader fell
// behind by more than 4 MiB).
//
//   tembro-port-record PORT     e.g. tembro-port-record Tembro:Tembro
#include <jack/jack.h>
#include <jack/midiport.h>
#include <jack/ringbuffer.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <thread>
#include <vector>

namespace {

std::atomic<bool> quit{false};
std::atomic<long> dropped{0};
jack_port_t* input = nullptr;
jack_ringbuffer_t* ring = nullptr;

// On JACK's process thread: each message goes into the ring as its length
// (one uint32_t) and its bytes, or is counted as dropped.
int Process(jack_nframes_t frames, void*) {
  void* buffer = jack_port_get_buffer(input, frames);
  const uint32_t count = jack_midi_get_event_count(buffer);
  for (uint32_t i = 0; i < count; ++i) {
    jack_midi_event_t e;
    if (jack_midi_event_get(&e, buffer, i) != 0) continue;
    const auto size = static_cast<uint32_t>(e.size);
    if (jack_ringbuffer_write_space(ring) < sizeof size + size) {
      dropped.fetch_add(1);
      continue;
    }
    jack_ringbuffer_write(ring, reinterpret_cast<const char*>(&size), sizeof size);
    jack_ringbuffer_write(ring, reinterpret_cast<const char*>(e.buffer), size);
  }
  return 0;
}

// Prints what the ring holds.
void Drain() {
  uint32_t size = 0;
  std::vector<char> bytes;
  while (jack_ringbuffer_read_space(ring) >= sizeof size) {
    jack_ringbuffer_read(ring, reinterpret_cast<char*>(&size), sizeof size);
    bytes.resize(size);
    jack_ringbuffer_read(ring, bytes.data(), size);
    for (uint32_t i = 0; i < size; ++i) {
      std::printf(i == 0 ? "%02x" : " %02x", static_cast<unsigned char>(bytes[i]));
    }
    std::printf("\n");
  }
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: tembro-port-record PORT\n");
    return 2;
  }
  jack_status_t status{};
  jack_client_t* client = jack_client_open("tembro-port-record", JackNoStartServer, &status);
  if (client == nullptr) {
    std::fprintf(stderr, "no JACK server\n");
    return 1;
  }
  ring = jack_ringbuffer_create(1 << 22);
  input = jack_port_register(client, "in", JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
  jack_set_process_callback(client, Process, nullptr);
  if (input == nullptr || ring == nullptr || jack_activate(client) != 0) {
    std::fprintf(stderr, "cannot set up the JACK client\n");
    return 1;
  }
  if (jack_connect(client, argv[1], jack_port_name(input)) != 0) {
    std::fprintf(stderr, "cannot connect %s\n", argv[1]);
    return 1;
  }
  std::signal(SIGINT, [](int) { quit = true; });
  std::signal(SIGTERM, [](int) { quit = true; });
  while (!quit) {
    Drain();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  jack_deactivate(client);
  Drain();
  std::fprintf(stderr, "dropped %ld\n", dropped.load());
  jack_client_close(client);
  jack_ringbuffer_free(ring);
  return 0;
}
