#include "model/ChatGPT.h"

namespace quorvel {

ChatGPT::ChatGPT(const MasterSettings& masterSettings) : masterSettings_(masterSettings) {}

json::Array ChatGPT::listModels(const json::SharedObject&) {
  (void)masterSettings_;
  return json::Array();
}

}  // namespace quorvel
