// The Xlib calls of the desktop tests, kept apart: Xlib's names (Window, Status, None...)
// clash with ordinary ones.
#include "tui/DesktopSession.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace quorvel::tui::testing {
namespace {

// Xlib's default handler ends the process on any error, such as a window that went away
// between finding and using it; here that only makes the call fail.
int lastError = 0;
// Xlib ignores the returned value. Errors arrive some time after the request that caused them, so
// lastError is only worth reading after an XSync.
int recordError(Display*, XErrorEvent* e) {
  lastError = e->error_code;
  return 0;
}

// The handler is process-wide and stays installed after the connection closes. Null when the
// display cannot be opened.
Display* open(const std::string& name) {
  XSetErrorHandler(recordError);
  lastError = 0;
  return XOpenDisplay(name.c_str());
}

}  // namespace

bool VirtualDisplay::requestClose(const std::string& window) {
  Display* d = open(name_);
  if (!d) return false;
  XEvent e{};
  e.xclient.type = ClientMessage;
  e.xclient.window = std::stoul(window);
  e.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
  e.xclient.format = 32;
  e.xclient.data.l[0] = static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", False));
  e.xclient.data.l[1] = CurrentTime;
  // With an empty event mask the server delivers the event to the client that created the window.
  XSendEvent(d, e.xclient.window, False, NoEventMask, &e);
  // Waits until the server has handled the event, so that an error for a vanished window is in
  // lastError before the return reads it.
  XSync(d, False);
  XCloseDisplay(d);
  return lastError == 0;
}

bool VirtualDisplay::addKeySymbol(const std::string& name) {
  KeySym symbol = XStringToKeysym(name.c_str());
  Display* d = open(name_);
  if (!d || symbol == NoSymbol) {
    if (d) XCloseDisplay(d);
    return false;
  }
  int first = 0, last = 0, perCode = 0;
  XDisplayKeycodes(d, &first, &last);
  KeySym* map = XGetKeyboardMapping(d, static_cast<KeyCode>(first), last - first + 1, &perCode);
  bool done = false;
  // The map holds perCode symbols per key code, starting at first: with first 8 and perCode 7,
  // code 10 begins at index 14. A key is spare when all its entries are NoSymbol.
  for (int code = last; code >= first && !done && map; --code) {
    bool spare = true;
    for (int i = 0; i < perCode; ++i)
      spare = spare && map[(code - first) * perCode + i] == NoSymbol;
    if (spare) {
      // The same symbol without and with Shift.
      KeySym both[2] = {symbol, symbol};
      XChangeKeyboardMapping(d, code, 2, both, 1);
      done = true;
    }
  }
  if (map) XFree(map);
  XSync(d, False);
  XCloseDisplay(d);
  return done;
}

std::optional<std::pair<long, long>> VirtualDisplay::iconSize(const std::string& window) {
  Display* d = open(name_);
  if (!d) return std::nullopt;
  Atom type = 0;
  int format = 0;
  unsigned long items = 0, after = 0;
  unsigned char* data = nullptr;
  std::optional<std::pair<long, long>> size;
  // Offset 0 and length 2 count 32-bit units, so only the leading width and height are fetched,
  // not the pixels.
  if (XGetWindowProperty(d, std::stoul(window), XInternAtom(d, "_NET_WM_ICON", False), 0, 2, False,
                         XA_CARDINAL, &type, &format, &items, &after, &data) == Success &&
      data && items == 2) {
    // Xlib returns format 32 data as an array of long, even where long has 64 bits.
    auto* values = reinterpret_cast<long*>(data);
    size = std::pair{values[0], values[1]};
  }
  if (data) XFree(data);
  XCloseDisplay(d);
  return size;
}

void movePointerAbout(const std::atomic<bool>& stop) {
  Display* d = XOpenDisplay(nullptr);
  if (!d) return;
  for (int i = 0; !stop; ++i) {
    // Relative to the root window, x runs over 5 to 154 and y over 5 to 84; i = 160 gives (15, 5).
    XWarpPointer(d, None, DefaultRootWindow(d), 0, 0, 0, 0, 5 + i % 150, 5 + i % 80);
    // Without the flush, the moves would gather in Xlib's output buffer.
    XFlush(d);
    std::this_thread::sleep_for(std::chrono::microseconds(100));
  }
  XCloseDisplay(d);
}

}  // namespace quorvel::tui::testing
