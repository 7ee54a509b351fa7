/*
 * Hands out two fixed lists of key names, one for the master settings and one for a bot. Each list
 * is built on the first call of its method and then shared by reference for the rest of the run;
 * the language makes that first construction safe between threads. The views point at string
 * literals, so they stay valid as long as the program runs.
 */
#include "core/SettingsKeys.h"

namespace quorvel {

const std::vector<std::string_view>& SettingsKeys::master() {
  // The three endpoint keys, "modelsApiUrl" to "completionsApiUrl", also stand in the bot list, so
  // a key name alone does not tell which settings it belongs to.
  static const std::vector<std::string_view> keys = {
      "openAiKey", "apiServer",    "apiPort",         "apiPassword",       "logPath", "headless",
      "guiMode",   "modelsApiUrl", "responsesApiUrl", "completionsApiUrl", "bots"};
  return keys;
}

const std::vector<std::string_view>& SettingsKeys::bot() {
  // Names here are the stored ones: the editor form's "preamble" is listed as "systemPreamble".
  // Keep the comma between entries, since two adjacent literals would silently join into one key.
  // The compiler does not tie these texts to the code that reads the settings, so a renamed key
  // has to be changed here as well.
  static const std::vector<std::string_view> keys = {"server",
                                                     "port",
                                                     "secure",
                                                     "password",
                                                     "nickname",
                                                     "user",
                                                     "realName",
                                                     "channels",
                                                     "enabled",
                                                     "gptEnabled",
                                                     "model",
                                                     "systemPreamble",
                                                     "contextDepth",
                                                     "followUpSeconds",
                                                     "replyCooldownSeconds",
                                                     "openQuestionSeconds",
                                                     "maxToolRounds",
                                                     "acceptInvites",
                                                     "privateMessages",
                                                     "greet",
                                                     "greetPublic",
                                                     "ignore",
                                                     "aliases",
                                                     "botOps",
                                                     "gptTools",
                                                     "toolUrls",
                                                     "operatorName",
                                                     "operatorPassword",
                                                     "definitionServer",
                                                     "modelsApiUrl",
                                                     "responsesApiUrl",
                                                     "completionsApiUrl"};
  return keys;
}

}  // namespace quorvel
