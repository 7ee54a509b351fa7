#pragma once
// Connects the openers of the terminal context to the windows that serve them. Called once
// by the terminal shell when it builds the terminal GUI, on the constructing thread.

namespace quorvel {

struct TerminalContext;

/// Sets each opener of the context to its window; an opener left unset does nothing.
void wireTerminalWindows(TerminalContext& context);

}  // namespace quorvel
