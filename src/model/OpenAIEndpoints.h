#pragma once
// The provider's public addresses: the default Responses and models endpoints and the
// documentation host that publishes the prices. Constants; any thread.

#include <string_view>

namespace quorvel {

struct OpenAIEndpoints {
  static constexpr std::string_view responses = "https://api.openai.com/v1/responses";
  static constexpr std::string_view models = "https://api.openai.com/v1/models";
  static constexpr std::string_view documentation = "https://developers.openai.com";
};

}  // namespace quorvel
