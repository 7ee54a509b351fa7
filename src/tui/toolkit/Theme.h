#pragma once
// The colours the components draw with. The window system has one; a window may carry its
// own. Plain value; any thread.

#include "tui/toolkit/Style.h"

namespace quorvel::tui {

struct Theme {
  Style background;  // the screen behind every window
  Style window;      // window body and plain text
  Style frame;       // window and panel borders
  Style title;       // window and panel titles
  Style button;
  Style buttonFocused;
  Style input;  // text boxes, combo boxes
  Style inputFocused;
  Style selected;         // the selected line of a list without the focus
  Style selectedFocused;  // the selected line of the focused list, a focused check box
  Style disabled;

  /// Black screen, light grey windows with black text, blue highlights.
  static Theme standard();
};

}  // namespace quorvel::tui
