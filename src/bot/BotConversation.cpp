/*
 * Turns incoming chat lines and joins into replies written by the model. A handler logs the line,
 * checks the settings and the answering rules, then posts a task to the reply executor; the task
 * builds the prompt, askModel passes it on, and a closing step logs and sends the answer. Open
 * questions first wait on a scheduler and are checked again before they take the same path. Reply
 * targets, cooldown times and private chat nicknames are shared between threads under stateMutex_,
 * while the reply steps run in sequence on the executor. Posted work holds the bot weakly until it
 * starts, then strongly until the answer is dealt with.
 */
#include "bot/BotConversation.h"

#include <algorithm>
#include <optional>

#include "bot/AnsweringRules.h"
#include "core/Helpers.h"
#include "util/Clock.h"
#include "util/Text.h"

namespace quorvel {
namespace {

bool isBlank(const std::string& text) { return Text::trim(text).empty(); }

/// The members whose nicknames are not in the ignore list (exact text equality). Nicknames
/// in a member list are distinct, so each distinct ignored text stands for one member at most.
std::int64_t countNotIgnored(const irc::MemberList& members, const json::Value* ignore) {
  auto counted = static_cast<std::int64_t>(members.size());
  if (!ignore || !ignore->isArray()) return counted;
  std::vector<std::string_view> ignored;
  for (const json::Value& e : ignore->asArray())
    if (e.isString()) ignored.push_back(e.asString());
  // Sorting puts equal texts side by side for unique. With members alice, bob and carl and the
  // list "bob", "bob", "dave", the result is 2; without this step bob would be subtracted twice.
  std::sort(ignored.begin(), ignored.end());
  ignored.erase(std::unique(ignored.begin(), ignored.end()), ignored.end());
  for (std::string_view nick : ignored) {
    const irc::Member* member = members.find(nick);
    // The nickname is compared again because the list asks for exact text, whatever spelling the
    // lookup itself accepts.
    if (member && member->nickname == nick) --counted;
  }
  return counted;
}

/// The task, run only while the bot still exists and with the bot held while it runs, so
/// a bot removed meanwhile is destroyed cleanly wherever its last reference goes.
template <typename F>
SerialExecutor::Task whileAlive(ConversationBot& bot, F task) {
  // The tasks carry a plain `this`, so the lock has to succeed before anything in them runs; if
  // the bot is gone the task is dropped silently.
  return [alive = std::weak_ptr<void>(bot.lifetime()), task = std::move(task)]() mutable {
    if (auto hold = alive.lock()) task();
  };
}

/// Like whileAlive, for a task that hands the bot on to work it leaves behind.
template <typename F>
SerialExecutor::Task whileAliveKept(ConversationBot& bot, F task) {
  return [alive = std::weak_ptr<void>(bot.lifetime()), task = std::move(task)]() mutable {
    // The strong reference moves into the task, because the model's answer arrives after the task
    // has returned and still needs the bot.
    if (auto hold = alive.lock()) task(std::move(hold));
  };
}

}  // namespace

// Call it from a catch block only, since it logs the exception being handled there.
void BotConversation::logFailure() noexcept { bot_.log(std::nullopt, std::current_exception()); }

// An IRC message ends at a line break, so a reply of several lines has to become one: "a\r\nb"
// turns into "a b", and an empty line between paragraphs leaves two spaces.
std::string BotConversation::flatten(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == '\n')
      out += ' ';
    else if (c != '\r')
      out += c;
  }
  return out;
}

bool BotConversation::isCoolingDown(const std::string& channel) const {
  // The setting is read before the lock is taken, so stateMutex_ is not held during settings
  // access.
  std::int64_t cooldown =
      Clock::secondsToMillis(bot_.settings()->getInt("replyCooldownSeconds", 15));
  const std::string key = Text::toLower(channel);
  std::lock_guard lock(stateMutex_);
  return coolingDownLocked(key, cooldown);
}

// The caller must hold stateMutex_. A channel without a recorded reply is not cooling down.
bool BotConversation::coolingDownLocked(const std::string& key, std::int64_t cooldown) const {
  auto it = lastReplyTime_.find(key);
  if (it == lastReplyTime_.end()) return false;
  // Monotonic time keeps clock changes from stretching or cutting the wait. With 15000 ms and a
  // reply at 1000, the channel cools down through 15999 and is free at 16000; a cooldown of 0
  // never blocks.
  return Clock::monotonicMillis() - it->second < cooldown;
}

std::vector<std::string> BotConversation::privateChatNicks() const {
  std::lock_guard lock(stateMutex_);
  return privateChatNicks_;
}

void BotConversation::onChannelMessage(const std::string& sender, const std::string& channel,
                                       const std::string& text, const irc::MemberList& members) {
  // Counting and the event come before any filter, so the bot's own lines and ignored senders are
  // included.
  bot_.countSeen();
  bot_.fireChannelMessage(ChannelMessageEvent{sender, channel, text});
  bot_.fireStats();

  const std::string nickname = bot_.nickname();
  // The bot's own lines are left out because the reply steps record them just before sending;
  // recording them here too would double them.
  if (sender != nickname) bot_.recordChannelMessage(channel, sender, text);
  if (sender == nickname) {
    bot_.appendConversationLog(channel, "(BOT) " + sender + ": " + text);
    return;
  }
  // What the line needs of the settings, read in one look instead of a copy of them all.
  struct Read {
    bool ignored = false, gptEnabled = true;
    std::int64_t counted = 0, followUpSeconds = 120, openQuestionSeconds = 60, cooldownMillis = 0;
    std::optional<json::Value> aliases;
  };
  Read read = bot_.settings()->read([&](const json::Object& settings) {
    Read r;
    const json::Value* ignore = settings.find("ignore");
    r.ignored = ignore && Helpers::inJSONArray(*ignore, sender);
    // An ignored sender needs nothing more, so the remaining settings are not read.
    if (r.ignored) return r;
    r.counted = countNotIgnored(members, ignore);
    // Copied, since a pointer into the settings must not be used after read() returns. The pointer
    // given to the rules below refers to this copy.
    if (const json::Value* aliases = settings.find("aliases")) r.aliases = *aliases;
    r.followUpSeconds = settings.getInt("followUpSeconds", 120);
    r.openQuestionSeconds = settings.getInt("openQuestionSeconds", 60);
    r.cooldownMillis = Clock::secondsToMillis(settings.getInt("replyCooldownSeconds", 15));
    r.gptEnabled = settings.getBool("gptEnabled", true);
    return r;
  });
  if (read.ignored) {
    ChatMessage line(sender, channel, text, Clock::wallMillis());
    bot_.appendConversationLog(channel, "(IGNORED) " + line.toSimpleLine());
    return;
  }

  std::shared_ptr<ChatLog> log = bot_.getChatLog(channel);
  std::int64_t now = Clock::wallMillis();
  auto message = std::make_shared<ChatMessage>(sender, channel, text, now);
  // The returned message serves the rules as the line before this one. The same `message` pointer
  // goes into the log, and answerOpenQuestion later finds the question by it.
  ChatMessagePtr last = log->addAfterLast(message);

  AnsweringRules::Input in;
  in.sender = sender;
  in.body = text;
  in.time = now;
  in.nickname = nickname;
  in.aliases = read.aliases ? &*read.aliases : nullptr;
  in.members = read.counted;
  in.last = last.get();
  in.followUpSeconds = read.followUpSeconds;
  {
    const std::string key = Text::toLower(channel);
    // Target and cooldown are read under one lock, so they belong to the same moment; it is
    // released before the rules run.
    std::lock_guard lock(stateMutex_);
    auto it = lastReplyTarget_.find(key);
    if (it != lastReplyTarget_.end()) in.lastReplyTarget = it->second;
    in.coolingDown = coolingDownLocked(key, read.cooldownMillis);
  }
  in.openQuestionSeconds = read.openQuestionSeconds;
  AnsweringRules::Decision decision = AnsweringRules::decide(in);

  bot_.appendConversationLog(channel, "(" + decision.tags + ") " + sender + ": " + text);
  // The line is logged with its tags before this test, so the log shows the decision even with the
  // model switched off.
  if (!read.gptEnabled || !(decision.reply || decision.openQuestion)) return;
  // Two bots of this process answering each other would never stop. Asked only once the
  // line would be answered: with many bots in one channel it is the costly question.
  if (bot_.isSiblingNickname(sender)) return;
  // A direct reply leaves the cooldown time untouched. When both flags are set, the immediate
  // reply wins over the wait.
  if (decision.reply) {
    replyToChannel(channel, log, message, !decision.direct);
  } else if (decision.openQuestion) {
    // With the default of 60 seconds the question is looked at again after 60000 ms, giving others
    // time to answer.
    bot_.openQuestionScheduler().schedule(
        std::chrono::milliseconds(Clock::secondsToMillis(in.openQuestionSeconds)),
        whileAlive(bot_,
                   [this, channel, log, message] { answerOpenQuestion(channel, log, message); }));
  }
}

void BotConversation::replyToChannel(const std::string& channel, std::shared_ptr<ChatLog> log,
                                     ChatMessagePtr trigger, bool countsForCooldown) {
  {
    // Target and time are set when the reply is queued, not when it is sent, so lines arriving
    // while the model works already see them.
    std::lock_guard lock(stateMutex_);
    std::string key = Text::toLower(channel);
    lastReplyTarget_[key] = trigger->sender();
    if (countsForCooldown) lastReplyTime_[key] = Clock::monotonicMillis();
  }
  bot_.replyExecutor().post(
      whileAliveKept(bot_, [this, channel, log, trigger](std::shared_ptr<void> keep) {
        channelReplyTask(channel, log, trigger, std::move(keep));
      }));
}

// Sends the prompt to the model and runs `end` with the answer. The executor's hold is taken here
// and finished by the model's callback, which brings `end` back onto the reply sequence instead of
// the callback's own thread. `keep` travels through both lambdas, so the bot lives until `end` is
// done.
void BotConversation::askModel(json::Array input, std::optional<std::string> user,
                               std::shared_ptr<ModelToolSet> tools, std::shared_ptr<void> keep,
                               std::function<void(const ChatMessagePtr&)> end) {
  auto held = std::make_shared<SerialExecutor::Hold>(bot_.replyExecutor().hold());
  bot_.callModel(std::move(input), std::move(user), std::move(tools),
                 [this, held, keep = std::move(keep), end = std::move(end)](
                     ChatMessagePtr reply, std::exception_ptr failure) mutable {
                   held->finish([this, keep = std::move(keep), end = std::move(end),
                                 reply = std::move(reply), failure] {
                     QUORVEL_CHECK_SEQUENCE(replySequence_);
                     // Needs its own handler, because the try block of the task that asked was
                     // left long ago. A failure of the model is logged and `end` is skipped, so
                     // nothing is sent or counted as handled.
                     try {
                       if (failure) std::rethrow_exception(failure);
                       end(reply);
                     } catch (...) {
                       logFailure();
                     }
                   });
                 });
}

void BotConversation::channelReplyTask(const std::string& channel,
                                       const std::shared_ptr<ChatLog>& log,
                                       const ChatMessagePtr& trigger, std::shared_ptr<void> keep) {
  QUORVEL_CHECK_SEQUENCE(replySequence_);
  try {
    // Tools and prompt are made when the task gets its turn, not when it was posted.
    std::shared_ptr<ModelToolSet> tools = bot_.createTools(channel);
    json::Array input = log->getGPTMessages(trigger);
    askModel(std::move(input), trigger->sender(), std::move(tools), std::move(keep),
             [this, channel, log](const ChatMessagePtr& reply) {
               // Set before the reply is logged or stored, so both show where it was sent.
               reply->setTarget(channel);
               std::string text = flatten(reply->body());
               // A blank answer is neither logged nor sent, but it still counts as handled below.
               if (!isBlank(text)) {
                 bot_.appendConversationLog(channel, reply->toSimpleLine());
                 log->add(reply);
                 // Into the history before it goes out, so an answer to it comes after it.
                 bot_.recordChannelMessage(channel, bot_.nickname(), text);
                 bot_.ircSendMessage(channel, text);
               }
               bot_.countHandled();
               bot_.fireStats();
             });
  } catch (...) {
    logFailure();
  }
}

void BotConversation::answerOpenQuestion(const std::string& channel,
                                         const std::shared_ptr<ChatLog>& log,
                                         const ChatMessagePtr& question) {
  try {
    std::vector<ChatMessagePtr> messages = log->getMessages();
    auto at = std::find(messages.begin(), messages.end(), question);
    // The log no longer contains the question, so there is nothing left to answer.
    if (at == messages.end()) return;
    const std::string& asker = question->sender();
    for (auto it = at + 1; it != messages.end(); ++it) {
      // A line from someone else after the question ends the wait, whatever it says. If alice asks
      // and adds a second line, the bot still answers; if bob writes in between, it does not.
      if (!AnsweringRules::equalsIgnoreCase((*it)->sender(), asker)) {
        bot_.appendConversationLog(
            channel, "(OQ) not answering " + asker + ", " + (*it)->sender() + " replied");
        return;
      }
    }
    // Checked anew, because the bot may have replied in the channel during the wait. The channel
    // and the model setting are looked at again below for the same reason.
    if (isCoolingDown(channel)) {
      bot_.appendConversationLog(channel, "(OQ CD) not answering " + asker + ", cooling down");
      return;
    }
    if (!bot_.ircInChannel(channel)) return;
    if (!bot_.settings()->getBool("gptEnabled", true)) return;
    bot_.appendConversationLog(channel, "(OQ) answering open question from " + asker);
    // Counts for the cooldown, so another open question that falls due shortly afterwards is held
    // back.
    replyToChannel(channel, log, question, true);
  } catch (...) {
    logFailure();
  }
}

void BotConversation::onPrivateMessage(const std::string& sender, const std::string& text) {
  bot_.countSeen();
  bot_.firePrivateMessage(PrivateMessageEvent{sender, text});
  bot_.fireStats();

  json::Object settings = bot_.settings()->snapshot();
  // An ignored sender is counted and reported above, but gets no chat log, no place among the
  // private chats and no refusal.
  if (const json::Value* ignore = settings.find("ignore");
      ignore && Helpers::inJSONArray(*ignore, sender))
    return;
  try {
    const std::string nickname = bot_.nickname();
    // A message from the bot's own nickname would have it answer itself for ever.
    if (AnsweringRules::equalsIgnoreCase(sender, nickname) || bot_.isOwnNickname(sender)) return;
    {
      std::lock_guard lock(stateMutex_);
      // Each nickname is kept once by exact text, in the order of first contact.
      if (std::find(privateChatNicks_.begin(), privateChatNicks_.end(), sender) ==
          privateChatNicks_.end())
        privateChatNicks_.push_back(sender);
    }
    std::shared_ptr<ChatLog> log = bot_.getChatLog(sender);
    auto message = ChatMessage::create(sender, nickname, text);
    log->add(message);
    bot_.appendConversationLog(sender, message->toSimpleLine());
    if (bot_.isSiblingNickname(sender)) return;  // not even a refusal: it would answer it

    // Private chats are off unless the setting allows them. The refusal needs no model, so it is
    // sent at once without the reply executor.
    if (!settings.getBool("privateMessages", false)) {
      auto refusal = ChatMessage::create(nickname, sender, kRefusal);
      log->add(refusal);
      bot_.appendConversationLog(sender, refusal->toSimpleLine());
      bot_.ircSendMessage(sender, kRefusal);
      bot_.countHandled();
      bot_.fireStats();
      return;
    }
    if (!settings.getBool("gptEnabled", true)) return;
    bot_.replyExecutor().post(
        whileAliveKept(bot_, [this, sender, log, message](std::shared_ptr<void> keep) {
          privateReplyTask(sender, log, message, std::move(keep));
        }));
  } catch (...) {
    logFailure();
  }
}

// The private counterpart of channelReplyTask, with the nickname in place of the channel. It
// touches neither the cooldown nor the channel history.
void BotConversation::privateReplyTask(const std::string& nick, const std::shared_ptr<ChatLog>& log,
                                       const ChatMessagePtr& trigger, std::shared_ptr<void> keep) {
  QUORVEL_CHECK_SEQUENCE(replySequence_);
  try {
    std::shared_ptr<ModelToolSet> tools = bot_.createTools(nick);
    json::Array input = log->getGPTMessages(trigger);
    askModel(std::move(input), trigger->sender(), std::move(tools), std::move(keep),
             [this, nick, log](const ChatMessagePtr& reply) {
               reply->setTarget(nick);
               if (!isBlank(reply->body())) {
                 log->add(reply);
                 bot_.appendConversationLog(nick, reply->toSimpleLine());
                 // Only the sent text is flattened; the log was given the reply as the model wrote
                 // it.
                 bot_.ircSendMessage(nick, flatten(reply->body()));
               }
               bot_.countHandled();
               bot_.fireStats();
             });
  } catch (...) {
    logFailure();
  }
}

void BotConversation::onChannelJoin(const std::string& joiner,
                                    const std::string& channel) noexcept {
  try {
    if (joiner.empty() || joiner == bot_.nickname()) return;
    std::shared_ptr<ChatLog> log = bot_.getChatLog(channel);
    // A small read settles the common case; the full copy of the settings is made only for a
    // greeting that will be asked for. Greeting is off by default.
    const bool greets = bot_.settings()->read([](const json::Object& o) {
      return o.getBool("greet", false) && o.getBool("gptEnabled", true);
    });
    if (!greets) return;
    if (bot_.isSiblingNickname(joiner)) return;  // asked last: the costly question
    json::Object settings = bot_.settings()->snapshot();

    // When both parts are empty only the two line breaks remain, trimming leaves nothing, and the
    // system message is left out.
    std::string system = Text::trim(settings.getText("systemPreamble", "") + "\n\n" +
                                    ChatLog::getBotOpsPrompt(settings));
    json::Array input;
    if (!system.empty()) input.push_back(json::Object{{"role", "system"}, {"content", system}});
    // The conversation is captured at the moment of the join, so lines written while the task
    // waits are not part of the summary.
    input.push_back(json::Object{
        {"role", "user"},
        {"content", "Here is a conversation\n" + log->getConversationalContext() +
                        "\n\nProvide a Greeting for " + joiner +
                        ", who just joined the conversation. As part of the greeting summarize "
                        "what has been said so far, do not use more then 512 characters."}});
    bot_.replyExecutor().post(whileAliveKept(
        bot_, [this, input = std::move(input), log, channel, joiner](std::shared_ptr<void> keep) {
          greetingTask(input, log, channel, joiner, std::move(keep));
        }));
  } catch (...) {
    // A failed greeting is not worth a trace.
  }
}

void BotConversation::greetingTask(const json::Array& input, const std::shared_ptr<ChatLog>& log,
                                   const std::string& channel, const std::string& joiner,
                                   std::shared_ptr<void> keep) {
  QUORVEL_CHECK_SEQUENCE(replySequence_);
  try {
    // No user and no tools are passed: the greeting is text only. It is not counted as handled and
    // starts no cooldown.
    askModel(input, std::nullopt, nullptr, std::move(keep),
             [this, log, channel, joiner](const ChatMessagePtr& reply) {
               if (isBlank(reply->body())) return;
               log->add(reply);
               std::string text = flatten(reply->body());
               // Read when the answer is there, so a change made while the model works still
               // applies.
               if (bot_.settings()->getBool("greetPublic", false)) {
                 bot_.appendConversationLog(channel, reply->toSimpleLine());
                 bot_.recordChannelMessage(channel, bot_.nickname(), text);
                 bot_.ircSendMessage(channel, text);
               } else {
                 bot_.appendConversationLog(joiner, reply->toSimpleLine());
                 // A notice reaches only the joiner, and by IRC custom programs do not answer
                 // notices automatically, which avoids reply loops.
                 bot_.ircSendNotice(joiner, text);
               }
             });
  } catch (...) {
    logFailure();
  }
}

}  // namespace quorvel
