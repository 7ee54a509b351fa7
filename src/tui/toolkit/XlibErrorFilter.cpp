/*
 * Installs one process-wide Xlib error handler that drops a single kind of error and chains the
 * rest.
 */
#include "tui/toolkit/XlibErrorFilter.h"

#include <X11/Xlib.h>
#include <X11/Xproto.h>

#include <mutex>

namespace quorvel::tui {
namespace {

XErrorHandler previousHandler = nullptr;

int filterError(Display* display, XErrorEvent* error) {
  if (error->error_code == BadWindow && error->request_code == X_SendEvent) return 0;
  return previousHandler ? previousHandler(display, error) : 0;
}

}  // namespace

void XlibErrorFilter::install() {
  static std::once_flag once;
  // A second run would store filterError as its own predecessor, so it would call itself without
  // end.
  std::call_once(once, [] { previousHandler = XSetErrorHandler(filterError); });
}

}  // namespace quorvel::tui
