#pragma once
// The process-wide model client. Stand-in until the Responses API client lands: it offers
// no models. One per process, made at start-up; any thread.

#include "json/SharedObject.h"
#include "json/Value.h"

namespace quorvel {

class MasterSettings;

class ChatGPT {
 public:
  explicit ChatGPT(const MasterSettings& masterSettings);
  /// The model identifiers the provider offers for the bot; never fails (empty on failure).
  json::Array listModels(const json::SharedObject& botSettings);

 private:
  const MasterSettings& masterSettings_;
};

}  // namespace quorvel
