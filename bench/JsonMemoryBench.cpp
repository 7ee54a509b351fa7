// How much memory a parsed JSON document costs next to its text: for a few document shapes
// (a model answer, a hostile answer of many tiny items, settings, a price table, a plain
// array of numbers) it prints the text size, the bytes the parsed value keeps, the peak while
// parsing, and both as multiples of the text. Counts every heap allocation of the process.

#include <malloc.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "json/Parser.h"
#include "json/Value.h"

namespace {

std::atomic<std::size_t> live{0};
std::atomic<std::size_t> peak{0};

void* allocate(std::size_t n) {
  void* p = std::malloc(n ? n : 1);
  if (!p) throw std::bad_alloc();
  std::size_t now = live += malloc_usable_size(p);
  for (std::size_t seen = peak; now > seen && !peak.compare_exchange_weak(seen, now);) {
  }
  return p;
}

void release(void* p) noexcept {
  if (!p) return;
  live -= malloc_usable_size(p);
  std::free(p);
}

std::string repeat(const std::string& head, const std::string& item, const std::string& tail,
                   std::size_t size) {
  std::string out = head;
  while (out.size() < size) out += item + ",";
  out += item + tail;
  return out;
}

// Many models under distinct ids, as "pricing.json" holds them.
std::string priceTable(std::size_t size) {
  std::string out = R"({"currency": "USD", "models": {)";
  for (int i = 0; out.size() < size; ++i)
    out +=
        (i ? ", \"gpt-" : "\"gpt-") + std::to_string(i) +
        R"(": {"inputPerMillion": 2.50, "cachedInputPerMillion": 1.25, "outputPerMillion": 10.00})";
  return out + "}}";
}

struct Shape {
  const char* name;
  std::string text;
};

}  // namespace

void* operator new(std::size_t n) { return allocate(n); }
void* operator new[](std::size_t n) { return allocate(n); }
void operator delete(void* p) noexcept { release(p); }
void operator delete[](void* p) noexcept { release(p); }
void operator delete(void* p, std::size_t) noexcept { release(p); }
void operator delete[](void* p, std::size_t) noexcept { release(p); }

int main() {
  using quorvel::json::Parser;
  const std::size_t size = 16 * 1024 * 1024;
  const std::string prose(600, 'w');
  std::vector<Shape> shapes = {
      {"model answer, long texts",
       repeat(R"({"id": "resp_1", "output": [)",
              R"({"type": "message", "id": "msg_1", "role": "assistant", "status": "completed",
                  "content": [{"type": "output_text", "text": ")" +
                  prose + R"(", "annotations": []}]})",
              R"(], "usage": {"input_tokens": 10, "output_tokens": 5, "total_tokens": 15}})",
              size)},
      {"hostile answer, tiny items",
       repeat(R"({"output": [)", R"({"type": "reasoning", "id": "rs"})", "]}", size)},
      {"function calls",
       repeat(R"({"output": [)",
              R"({"type": "function_call", "id": "fc_1", "call_id": "call_A", "name": "lookup",
                  "arguments": "{\"q\":\"x\"}", "status": "completed"})",
              "]}", size)},
      {"price table", priceTable(size / 16)},
      {"array of small numbers", repeat("[", "7", "]", size)},
      {"one long string", "[\"" + std::string(size, 's') + "\"]"},
  };
  std::printf("%-28s %10s %12s %12s %8s %8s\n", "document", "text", "kept", "peak", "kept/x",
              "peak/x");
  for (auto& shape : shapes) {
    std::size_t before = live;
    peak = before;
    quorvel::json::Value parsed = Parser::parse(shape.text);
    std::size_t kept = live - before, top = peak - before;
    double text = static_cast<double>(shape.text.size());
    std::printf("%-28s %10zu %12zu %12zu %8.2f %8.2f\n", shape.name, shape.text.size(), kept, top,
                static_cast<double>(kept) / text, static_cast<double>(top) / text);
  }
  return 0;
}
