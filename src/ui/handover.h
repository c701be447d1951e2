#pragma once

// The message a second start of Tembro sends to the running one, and where
// the running one listens. Plain bytes, no toolkit: the receiving side treats
// every byte as untrusted.
//
// Form: the line "tembro-open 1\n", then each path as its bytes followed by a
// NUL byte, then one more NUL byte (an empty entry) that ends the list. At
// most kMaxHandoverBytes in all; every path is absolute, at most
// kMaxHandoverPath bytes long.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"

namespace tembro::ui {

inline constexpr std::size_t kMaxHandoverBytes = 1 << 20;
inline constexpr std::size_t kMaxHandoverPath = 4096;

// What the environment says about the session; null for an unset variable.
struct SessionEnvironment {
  const char* runtimeDir = nullptr;      // XDG_RUNTIME_DIR
  const char* platform = nullptr;        // QT_QPA_PLATFORM
  const char* display = nullptr;         // DISPLAY
  const char* waylandDisplay = nullptr;  // WAYLAND_DISPLAY
  const char* force = nullptr;           // TEMBRO_SINGLE_INSTANCE
};

// The current process's environment.
[[nodiscard]] SessionEnvironment CurrentSessionEnvironment();

// The path of the running instance's socket for this session, or "" when
// Tembro runs without the one-instance rule: no XDG_RUNTIME_DIR, or the
// offscreen or minimal platform (unless TEMBRO_SINGLE_INSTANCE=1), or
// TEMBRO_SINGLE_INSTANCE=0. The name carries the display (Wayland's first,
// as Qt picks it), so each desktop session of one user has its own.
[[nodiscard]] std::string HandoverSocketPath(const SessionEnvironment& env);

// The message for `paths` (already absolute); an error when it would be
// longer than kMaxHandoverBytes or a path is not absolute, empty or too long.
[[nodiscard]] platform::Result<std::string> EncodeHandover(const std::vector<std::string>& paths);

// What has arrived so far, read as a message.
struct Handover {
  bool complete = false;           // the end of the list has arrived
  std::vector<std::string> paths;  // when complete
};

// Reads `bytes` (everything received on one connection so far). Incomplete
// while a valid message may still follow; an error as soon as it cannot be
// one: another header, a path that is not absolute or is too long, bytes after
// the end of the list, or more than kMaxHandoverBytes.
[[nodiscard]] platform::Result<Handover> DecodeHandover(std::string_view bytes);

// The reply of the running instance once it has taken a complete message.
inline constexpr std::string_view kHandoverReply = "ok\n";

}  // namespace tembro::ui
