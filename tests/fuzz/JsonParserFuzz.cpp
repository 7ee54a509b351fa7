// libFuzzer target: any bytes either parse or raise JsonError; whatever parses writes back to
// text that parses to an equal value.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "json/Parser.h"
#include "util/Errors.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  try {
    quorvel::json::Value v = quorvel::json::Parser::parse(text);
    if (!(quorvel::json::Parser::parse(v.dump()) == v)) std::abort();
    if (!(quorvel::json::Parser::parse(v.pretty()) == v)) std::abort();
  } catch (const quorvel::JsonError&) {
  } catch (const quorvel::ArithmeticError&) {
  }
  return 0;
}
