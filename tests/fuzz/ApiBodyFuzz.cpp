// libFuzzer target for the control API body reader: the first line of the input is the
// Content-Type, the rest the body. Any bytes give one JSON object (never a failure), which
// writes back to text that parses to an equal object. Build: see tests/fuzz/CMakeLists.txt.

#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <string_view>

#include "json/Parser.h"
#include "json/Writer.h"
#include "web/ApiServlet.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The reader prints every parse failure; the fuzzer would spend its time writing them.
  // Its own reports (and the sanitizers') go to standard error around the stream.
  std::cerr.rdbuf(nullptr);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t line = input.find('\n');
  const std::string_view contentType = line == std::string_view::npos ? "" : input.substr(0, line);
  const std::string_view body = line == std::string_view::npos ? input : input.substr(line + 1);
  try {
    const quorvel::json::Object object = quorvel::ApiServlet::readJSONObjectPOST(contentType, body);
    const std::string text = quorvel::json::Writer::compact(quorvel::json::Value(object));
    if (!(quorvel::json::Parser::parseObject(text) == object)) std::abort();
  } catch (...) {
    std::abort();  // the reader never fails
  }
  return 0;
}
