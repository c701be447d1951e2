#pragma once

#include <memory>

namespace platform {

// While it lives, the diagnostics that the ALSA and JACK libraries print on
// their own stay off standard error (a layer that is not there says so
// through the caller's error value instead); with Cerr::Quiet, so does
// whatever is written to std::cerr (RtMidi's warnings). The handlers are
// process-wide: scopes on different threads take turns, a scope may nest in
// another on its thread, and each puts back exactly what it found.
class QuietLayers {
 public:
  enum class Cerr { Keep, Quiet };
  explicit QuietLayers(Cerr cerr = Cerr::Keep);
  ~QuietLayers();
  QuietLayers(const QuietLayers&) = delete;
  QuietLayers& operator=(const QuietLayers&) = delete;

 private:
  struct Saved;
  std::unique_ptr<Saved> saved_;
};

}  // namespace platform
