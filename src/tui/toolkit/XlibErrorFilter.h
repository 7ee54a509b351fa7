#pragma once
// Xlib ends the process on any protocol error it is not told to expect. SDL's X11 back end
// wakes its event thread by sending a message to the window over a second connection; when
// the window closes while such a message is still on its way, the server reports the send to
// a window that is gone, and Xlib would end the process with an error status at the next read
// of that connection. A message to a window that is gone has nowhere to go: this filter lets
// exactly those errors pass and hands every other error to the handler that was in place.

namespace quorvel::tui {

class XlibErrorFilter final {
 public:
  XlibErrorFilter() = delete;
  /// Puts the filter in place for the process, once; before any X connection is opened.
  static void install();
};

}  // namespace quorvel::tui
