/*
 * Works out where a second start finds the running window and how the files are written for it.
 * The socket path comes only from the environment, so processes with the same settings reach the
 * same one. The message is a header, then each path ended by a zero byte, then one more zero byte.
 * EncodeHandover builds it whole, while DecodeHandover takes all bytes received so far and can be
 * called again as they grow.
 */
#include "ui/handover.h"

#include <cstdlib>
#include <string_view>

#include "platform/quote.h"

namespace tembro::ui {
namespace {

constexpr std::string_view kHeader = "tembro-open 1\n";

// A display name as a piece of a file name: ":0" gives "0", "wayland-0"
// stays; bytes other than letters, digits, '-', '_' and '.' become '_'.
std::string displayPart(std::string_view display) {
  while (!display.empty() && display.front() == ':') display.remove_prefix(1);
  // A slash becomes '_', so the display cannot lead into another directory: "/tmp/w-0" gives
  // "_tmp_w-0".
  std::string out;
  for (char c : display.substr(0, 64)) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       c == '-' || c == '_' || c == '.';
    out.push_back(plain ? c : '_');
  }
  return out;
}

bool set(const char* v) {
  return v != nullptr && *v != '\0';
}

platform::Error checkPath(std::string_view path) {
  if (path.empty()) return platform::Error("an empty path");
  if (path.front() != '/') {
    return platform::FormatError("the path {} is not absolute", platform::Quote(path));
  }
  if (path.size() > kMaxHandoverPath) {
    return platform::FormatError("a path of {} bytes (at most {})", path.size(), kMaxHandoverPath);
  }
  return {};
}

}  // namespace

SessionEnvironment CurrentSessionEnvironment() {
  return SessionEnvironment{std::getenv("XDG_RUNTIME_DIR"), std::getenv("QT_QPA_PLATFORM"),
                            std::getenv("DISPLAY"), std::getenv("WAYLAND_DISPLAY"),
                            std::getenv("TEMBRO_SINGLE_INSTANCE")};
}

std::string HandoverSocketPath(const SessionEnvironment& env) {
  const std::string_view force = env.force != nullptr ? env.force : "";
  // An empty result means that no hand-over takes place.
  if (force == "0" || !set(env.runtimeDir) || env.runtimeDir[0] != '/') return "";
  const std::string_view platform = env.platform != nullptr ? env.platform : "";
  const std::string_view name = platform.substr(0, platform.find(':'));
  if ((name == "offscreen" || name == "minimal") && force != "1") return "";
  std::string display;
  // With xcb chosen the program is an X11 client even where a Wayland display is set, so DISPLAY
  // names its session.
  if (set(env.waylandDisplay) && name != "xcb") {
    display = displayPart(env.waylandDisplay);
  } else if (set(env.display)) {
    display = displayPart(env.display);
  } else {
    display = "none";
  }
  std::string dir = env.runtimeDir;
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  return dir + "/tembro-" + display + ".socket";
}

platform::Result<std::string> EncodeHandover(const std::vector<std::string>& paths) {
  std::string out(kHeader);
  for (const std::string& p : paths) {
    if (platform::Error err = checkPath(p); err) {
      return platform::FormatError("cannot hand over {}", err);
    }
    out += p;
    out.push_back('\0');
  }
  // For "/a" alone this makes 14 bytes of header, 3 of path and 1 here, 18 in all.
  out.push_back('\0');
  if (out.size() > kMaxHandoverBytes) {
    return platform::FormatError("cannot hand over {} files: {} bytes (at most {})", paths.size(),
                                 out.size(), kMaxHandoverBytes);
  }
  return out;
}

platform::Result<Handover> DecodeHandover(std::string_view bytes) {
  if (bytes.size() > kMaxHandoverBytes) {
    return platform::FormatError("more than {} bytes", kMaxHandoverBytes);
  }
  const std::string_view head = bytes.substr(0, kHeader.size());
  // Only the part that has arrived is compared, so "temb" is not an error yet.
  if (head != kHeader.substr(0, head.size())) {
    return platform::Error("not a Tembro hand-over");
  }
  Handover h;
  if (bytes.size() < kHeader.size()) return h;
  std::string_view rest = bytes.substr(kHeader.size());
  while (!rest.empty()) {
    const std::size_t end = rest.find('\0');
    const std::string_view path = rest.substr(0, end);
    // An empty path marks the end. Past this check the path has at least one byte, which front()
    // below relies on.
    if (end == 0) {
      if (rest.size() > 1) return platform::Error("bytes after the end of the list");
      h.complete = true;
      return h;
    }
    // A path still arriving is checked as far as it goes.
    if (path.front() != '/' || path.size() > kMaxHandoverPath) return checkPath(path);
    if (end == std::string_view::npos) {
      h.paths.clear();
      return h;
    }
    h.paths.emplace_back(path);
    rest.remove_prefix(end + 1);
  }
  // Each path so far is ended, but the closing zero byte has not come; the list is handed out only
  // when complete.
  h.paths.clear();
  return h;
}

}  // namespace tembro::ui
