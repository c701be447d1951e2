// Preloaded into the player by the ALSA end-to-end tests: while the file
// named by TEMBRO_ALSA_HOLD exists, every send through the ALSA sequencer
// waits in poll inside the ALSA library, as a send would on a sequencer that
// stopped taking events. Both ways the program sends are held: the port's
// snd_seq_event_output_direct and RtMidi's snd_seq_drain_output (the MIDI
// destinations). Without the variable, or once the file is gone, sends go
// through as usual.
#include <alsa/asoundlib.h>
#include <dlfcn.h>
#include <poll.h>
#include <unistd.h>

namespace {

void waitWhileHeld() {
  const char* path = ::getenv("TEMBRO_ALSA_HOLD");
  while (path != nullptr && ::access(path, F_OK) == 0) ::poll(nullptr, 0, 10);
}

template <typename Fn>
Fn next(const char* name) {
  return reinterpret_cast<Fn>(::dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int snd_seq_event_output_direct(
    snd_seq_t* seq, snd_seq_event_t* ev) {
  static const auto real =
      next<int (*)(snd_seq_t*, snd_seq_event_t*)>("snd_seq_event_output_direct");
  waitWhileHeld();
  return real(seq, ev);
}

extern "C" __attribute__((visibility("default"))) int snd_seq_drain_output(snd_seq_t* seq) {
  static const auto real = next<int (*)(snd_seq_t*)>("snd_seq_drain_output");
  waitWhileHeld();
  return real(seq);
}
