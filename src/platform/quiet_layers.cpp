/*
 * Swaps the process-wide ALSA and JACK message handlers, and on request the buffer of std::cerr,
 * for silent ones and puts the old ones back on destruction. Saved holds both the old values and
 * the lock under which they were swapped.
 */
#include "platform/quiet_layers.h"

#include <iostream>
#include <mutex>
#include <sstream>

#ifdef PLATFORM_HAVE_ALSA
#include <alsa/asoundlib.h>
#endif
#ifdef PLATFORM_HAVE_JACK
#include <jack/jack.h>
#endif

namespace platform {
namespace {

#ifdef PLATFORM_HAVE_ALSA
void ignoreAlsa(const char*, int, const char*, int, const char*, ...) {}
#endif
#ifdef PLATFORM_HAVE_JACK
void ignoreJack(const char*) {}
#endif

std::recursive_mutex& turns() {
  static std::recursive_mutex mu;
  return mu;
}

}  // namespace

struct QuietLayers::Saved {
  // Declared first, so the lock is taken before anything is swapped and released last, after the
  // destructor body has restored it all. Being recursive, it lets a nested scope on the same
  // thread in.
  std::unique_lock<std::recursive_mutex> turn{turns()};
  std::ostringstream sink;
  std::streambuf* cerr = nullptr;  // set when std::cerr was swapped
#ifdef PLATFORM_HAVE_ALSA
  snd_lib_error_handler_t alsa = nullptr;
#endif
#ifdef PLATFORM_HAVE_JACK
  void (*jackError)(const char*) = nullptr;
  void (*jackInfo)(const char*) = nullptr;
#endif
};

QuietLayers::QuietLayers(Cerr cerr) : saved_(std::make_unique<Saved>()) {
  if (cerr == Cerr::Quiet) saved_->cerr = std::cerr.rdbuf(saved_->sink.rdbuf());
#ifdef PLATFORM_HAVE_ALSA
  saved_->alsa = snd_lib_error;
  snd_lib_error_set_handler(&ignoreAlsa);
#endif
#ifdef PLATFORM_HAVE_JACK
  saved_->jackError = jack_error_callback;
  saved_->jackInfo = jack_info_callback;
  jack_set_error_function(&ignoreJack);
  jack_set_info_function(&ignoreJack);
#endif
}

QuietLayers::~QuietLayers() {
  // Must happen before saved_ goes, since std::cerr still writes into its sink.
  if (saved_->cerr != nullptr) std::cerr.rdbuf(saved_->cerr);
#ifdef PLATFORM_HAVE_ALSA
  snd_lib_error_set_handler(saved_->alsa);
#endif
#ifdef PLATFORM_HAVE_JACK
  jack_set_error_function(saved_->jackError);
  jack_set_info_function(saved_->jackInfo);
#endif
}

}  // namespace platform
