/*
 * create() ignores its argument and returns null, so callers must check.
 */
#include "tui/TerminalGui.h"

namespace quorvel {

std::unique_ptr<TerminalGui> TerminalGui::create(bool) { return nullptr; }

}  // namespace quorvel
