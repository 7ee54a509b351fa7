// libFuzzer target: the history record reader against the JSON parser. Wherever the reader
// accepts a text, the parser (given the text with malformed UTF-8 replaced, as the history
// rebuild gives it) must read an object with the same sender, body and timestamp, each text
// compared after the same replacement; and the reader never reads past its input.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>

#include "bot/HistoryRecordReader.h"
#include "json/Parser.h"
#include "util/Errors.h"
#include "util/Text.h"

using quorvel::Text;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // A copy of exactly `size` bytes, so that reading one byte too far is caught.
  std::unique_ptr<char[]> bytes(new char[size ? size : 1]);
  if (size) std::memcpy(bytes.get(), data, size);
  std::string_view text(bytes.get(), size);
  quorvel::HistoryRecordReader::Record fast;
  if (!quorvel::HistoryRecordReader::read(text, fast)) return 0;
  quorvel::json::Object full;
  try {
    full = quorvel::json::Parser::parseObject(Text::sanitizeUtf8(text));
  } catch (const std::exception&) {
    std::abort();  // the reader took what the parser refuses
  }
  const quorvel::json::Value* sender = full.find("sender");
  const quorvel::json::Value* body = full.find("body");
  const quorvel::json::Value* stamp = full.find("timestamp");
  if (!sender || !sender->isString() || !body || !body->isString() || !stamp || !stamp->isNumber())
    std::abort();
  auto value = [](bool owned, const std::string& decoded, std::string_view view) {
    return Text::sanitizeUtf8(owned ? std::string_view(decoded) : view);
  };
  if (value(fast.senderOwned, fast.senderText, fast.sender) != sender->asString()) std::abort();
  if (value(fast.bodyOwned, fast.bodyText, fast.body) != body->asString()) std::abort();
  try {
    if (stamp->asNumber().toInt64Exact() != fast.timestamp) std::abort();
  } catch (const std::exception&) {
    std::abort();
  }
  return 0;
}
