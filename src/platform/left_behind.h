#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace platform {

// The one place that holds what the program leaves behind on purpose: a
// thread stuck inside a MIDI or audio library call that never returned, a
// JACK client whose server went away, an audio driver whose device went away.
// Closing such a handle could wait for good or crash inside the library, so
// it is kept, together with everything it points at, until the process ends.
// Safe from any thread. Never destroyed: a kept thread may run until the very
// end.

// Keeps `what` alive until the process ends. `label` says what it is (for
// diagnostics and tests).
void LeaveBehind(std::string label, std::shared_ptr<void> what);

// The labels of everything left behind so far, in order.
[[nodiscard]] std::vector<std::string> LeftBehind();

// How a program with something left behind ends: flushes the standard
// streams and ends the process at once with `status`, without the clean-up
// of static objects and libraries (which could wait on, or free under, a kept
// handle). With nothing left behind it returns, and main returns as usual.
void ExitIfLeftBehind(int status);

}  // namespace platform
