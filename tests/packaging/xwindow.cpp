// Finds and closes top-level X11 windows by title, for tests that drive a real
// program under Xvfb.
//
//   xwindow wait TITLE SECONDS  waits until a viewable top-level window has the
//                               title TITLE, prints "WIDTHxHEIGHT"; status 1 on timeout
//   xwindow close TITLE         asks that window to close (WM_DELETE_WINDOW), as
//                               a window manager's close button does; status 1 if
//                               no such window is shown
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <thread>

namespace {

// Reads a property as UTF-8 text. The offset and length given to Xlib count 32-bit units, so 1024
// means up to 4096 bytes. A missing property, or one of another type or format, gives nullopt.
std::optional<std::string> utf8Property(Display* display, Window window, Atom property) {
  Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
  Atom type = None;
  int format = 0;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(display, window, property, 0, 1024, False, utf8, &type, &format, &count,
                         &after, &data) != Success ||
      data == nullptr) {
    return std::nullopt;
  }
  // Copied before the type is checked so that XFree runs on both outcomes. The count is in units
  // of the format, so it is the full byte length only for format 8, which is tested next.
  std::string text(reinterpret_cast<char*>(data), count);
  XFree(data);
  if (type != utf8 || format != 8) return std::nullopt;
  return text;
}

// Prefers _NET_WM_NAME and falls back to the older WM_NAME, which XFetchName reads, for clients
// that set only that. An empty _NET_WM_NAME still counts as a title and stops the fallback.
std::optional<std::string> title(Display* display, Window window) {
  if (auto name = utf8Property(display, window, XInternAtom(display, "_NET_WM_NAME", False))) {
    return name;
  }
  char* name = nullptr;
  if (XFetchName(display, window, &name) && name != nullptr) {
    std::string text(name);
    XFree(name);
    return text;
  }
  return std::nullopt;
}

// The viewable child of the root window with the given title, if any.
std::optional<Window> findShown(Display* display, const std::string& wanted) {
  Window root = DefaultRootWindow(display);
  Window parent = 0;
  Window* children = nullptr;
  unsigned int count = 0;
  // Only direct children of the root are listed, so a window that was reparented into a frame is
  // not looked at.
  if (!XQueryTree(display, root, &root, &parent, &children, &count)) return std::nullopt;
  std::optional<Window> found;
  // Children come in stacking order, bottom first, so of two windows with the same title the lower
  // one is taken.
  for (unsigned int i = 0; i < count && !found; ++i) {
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(display, children[i], &attributes) ||
        attributes.map_state != IsViewable) {
      continue;
    }
    // A window without a title yields nullopt, which never equals a string, not even an empty one.
    if (title(display, children[i]) == wanted) found = children[i];
  }
  if (children != nullptr) XFree(children);
  return found;
}

// Status 2 keeps a wrong call apart from status 1, which means that no window was found.
int usage() {
  std::fprintf(stderr, "usage: xwindow wait TITLE SECONDS | xwindow close TITLE\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return usage();
  const std::string command = argv[1];
  const std::string wanted = argv[2];
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) {
    std::fprintf(stderr, "xwindow: cannot open the display %s\n",
                 std::getenv("DISPLAY") ? std::getenv("DISPLAY") : "(DISPLAY is not set)");
    return 2;
  }
  int status = 1;
  if (command == "wait" && argc == 4) {
    // atoi turns text that is not a number into 0, which leaves a single look before the timeout.
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::seconds(std::atoi(argv[3]));
    while (true) {
      if (auto window = findShown(display, wanted)) {
        XWindowAttributes attributes;
        XGetWindowAttributes(display, *window, &attributes);
        std::printf("%dx%d\n", attributes.width, attributes.height);
        status = 0;
        break;
      }
      // Tested after the look, so even a wait of 0 seconds searches once.
      if (std::chrono::steady_clock::now() >= deadline) {
        std::fprintf(stderr, "xwindow: no window titled \"%s\" was shown\n", wanted.c_str());
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  } else if (command == "close" && argc == 3) {
    if (auto window = findShown(display, wanted)) {
      XEvent event;
      // Zeroed so that the data fields not set below go out as 0.
      std::memset(&event, 0, sizeof event);
      event.xclient.type = ClientMessage;
      event.xclient.window = *window;
      event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
      event.xclient.format = 32;
      event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
      event.xclient.data.l[1] = CurrentTime;
      // With an empty event mask the X server delivers the event to the client that created the
      // window.
      XSendEvent(display, *window, False, NoEventMask, &event);
      XFlush(display);
      // Success means that the request was sent, not that the window has gone.
      status = 0;
    } else {
      std::fprintf(stderr, "xwindow: no window titled \"%s\" is shown\n", wanted.c_str());
    }
  } else {
    // Reached for an unknown command or a wrong number of arguments, such as wait without SECONDS.
    status = usage();
  }
  XCloseDisplay(display);
  return status;
}
