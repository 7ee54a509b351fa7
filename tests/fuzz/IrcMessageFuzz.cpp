// libFuzzer target for the IRC line framer and message parser: any bytes must frame and
// parse without crashing, and every parsed message must survive a serialise/parse round trip.
// Build: see tests/fuzz/CMakeLists.txt.

#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "irc/LineFramer.h"
#include "irc/Message.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  quorvel::irc::LineFramer framer(600);
  std::vector<std::string> lines;
  framer.feed(std::string_view(reinterpret_cast<const char*>(data), size), lines);
  for (const auto& line : lines) {
    auto message = quorvel::irc::Message::parse(line);
    if (!message) continue;
    auto again = quorvel::irc::Message::parse(message->toString());
    if (!again || !(*again == *message)) std::abort();
  }
  return 0;
}
