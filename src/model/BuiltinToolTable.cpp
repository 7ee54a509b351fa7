/*
 * Holds the built-in tools as one static table that pairs what the model is told about a tool with
 * the code that runs it. For each entry, one function builds the definition from the current
 * conversation's details, and another passes the model's arguments to the IRC, file or mode tools.
 * Callers look an entry up by name and then use either half. The functions capture nothing, so
 * whatever belongs to a call arrives through their parameters.
 */
#include "model/BuiltinToolTable.h"

#include "model/FileTools.h"
#include "model/GPTTools.h"
#include "model/IrcTools.h"
#include "model/ModeTools.h"

namespace quorvel {

namespace {

using DefinitionInput = BuiltinToolTable::DefinitionInput;
using ToolBodies = BuiltinToolTable::Bodies;

// Builds the schema of a property that is not a string, such as "integer" or "boolean"; string
// properties come from GPTTools::stringProperty instead.
json::Object typed(const char* type, std::string_view description) {
  return json::Object{{"type", type}, {"description", description}};
}

// An entry is the name, a flag, the definition builder and the body. The flag is true on just
// those entries whose definition names in.channel, so keep the two in step when adding a tool.
// Argument names in a definition are what the model sends back, so they must match what the body
// reads.
const BuiltinToolTable::Tool kTools[] = {
    {"send_private_message", false,
     [](const DefinitionInput& in) {
       // The name in the definition comes from the input, not from the entry. The last list names
       // both arguments, as neither has a default.
       return GPTTools::functionTool(
           in.name, "Send a private message (PRIVMSG) to an IRC user.",
           {{"nickname", GPTTools::stringProperty("Nickname of the IRC user to privately message")},
            {"message", GPTTools::stringProperty("Text of the private message")}},
           {"nickname", "message"});
     },
     [](ToolBodies& t, const json::Object& args) { return t.irc.sendPrivateMessage(args); }},
    {"send_notice", false,
     [](const DefinitionInput& in) {
       // The target is left out of the last list because it has a default, and in.target is
       // written into the description so that the model knows which conversation that is.
       return GPTTools::functionTool(
           in.name, "Send an IRC NOTICE to a user or channel.",
           {{"target",
             GPTTools::stringProperty("Nickname or channel to send the notice to. Defaults to the "
                                      "current conversation (" +
                                      in.target + ").")},
            {"message", GPTTools::stringProperty("Text of the notice")}},
           {"message"});
     },
     [](ToolBodies& t, const json::Object& args) { return t.irc.sendNotice(args); }},
    {"send_action", false,
     [](const DefinitionInput& in) {
       // The example in the text leaves out the bot's name because an IRC client shows the
       // sender's nickname in front of an action; a name in the text would appear twice.
       return GPTTools::functionTool(
           in.name, "Perform an IRC /me action (CTCP ACTION), e.g. '* bot waves hello'.",
           {{"action", GPTTools::stringProperty(
                           "The action text, without the bot's name, e.g. 'waves hello'")},
            {"target",
             GPTTools::stringProperty("Nickname or channel to perform the action in. Defaults to "
                                      "the current conversation (" +
                                      in.target + ").")}},
           {"action"});
     },
     [](ToolBodies& t, const json::Object& args) { return t.irc.sendAction(args); }},
    {"kick_user", true,
     [](const DefinitionInput& in) {
       // Names the channel in the description and offers no channel argument, so the model is not
       // led to pick another one. The reason is optional.
       return GPTTools::functionTool(
           in.name,
           "Kick a user from " + in.channel +
               ". Requires the bot to have operator status. Only use for clear "
               "abuse or when an operator asks.",
           {{"nickname", GPTTools::stringProperty("Nickname of the user to kick")},
            {"reason", GPTTools::stringProperty("Reason for the kick")}},
           {"nickname"});
     },
     [](ToolBodies& t, const json::Object& args) { return t.irc.kickUser(args); }},
    {"set_topic", true,
     [](const DefinitionInput& in) {
       // Like kick_user, this is tied to in.channel through its description, and the new topic is
       // the only argument.
       return GPTTools::functionTool(in.name, "Change the topic of " + in.channel + ".",
                                     {{"topic", GPTTools::stringProperty("The new channel topic")}},
                                     {"topic"});
     },
     [](ToolBodies& t, const json::Object& args) { return t.irc.setTopic(args); }},
    {"set_channel_mode", true,
     [](const DefinitionInput& in) {
       // Parameters are matched to mode letters by position: with '+kl' and ['pebble', '25'], k
       // takes the key 'pebble' and l the limit '25'. They form an array of strings so that each
       // one stays separate, and the list is optional because modes such as '+m' take none.
       return GPTTools::functionTool(
           in.name,
           "Request mode changes in " + in.channel +
               ", such as moderated, invite-only, bans, keys or limits. Requires appropriate IRC "
               "privileges. Only use for clear abuse or when an operator asks. Server acceptance "
               "is not guaranteed.",
           {{"modes",
             GPTTools::stringProperty("Signed channel mode changes, e.g. '+m', '-i', '+kl' or "
                                      "'+m-i'. Use set_user_mode for user privileges.")},
            {"parameters",
             json::Object{
                 {"type", "array"},
                 {"items", GPTTools::stringProperty("One IRC mode parameter (no spaces or control "
                                                    "characters)")},
                 {"description",
                  "Parameters in mode order, e.g. ['pebble', '25'] for "
                  "'+kl'. Omit or use [] for modes without parameters."}}}},
           {"modes"});
     },
     [](ToolBodies& t, const json::Object& args) {
       // Both mode tools end in setModes, and the flag alone tells them apart: false for channel
       // modes, true for user privileges. The ModeTools object is made for this one call from the
       // shared context.
       return ModeTools(t.context).setModes(args, false);
     }},
    {"set_user_mode", true,
     [](const DefinitionInput& in) {
       // One nickname serves all the letters, so '+ov' gives that user both operator and voice and
       // no parameter list is needed. The model plans by the limits stated here, so they have to
       // agree with what setModes does.
       return GPTTools::functionTool(
           in.name,
           "Request user privilege changes in " + in.channel +
               ", such as operator or voice. Requires appropriate IRC privileges. Cannot remove "
               "modes from the bot or protected botOps. Only use for clear abuse or when an "
               "operator asks. Server acceptance is not guaranteed.",
           {{"nickname", GPTTools::stringProperty("Nickname of a user in the current channel")},
            {"modes",
             GPTTools::stringProperty("Signed channel user mode changes, e.g. '+o', '-v' or '+ov'. "
                                      "Each mode applies to this same nickname. These are channel "
                                      "privileges, not server-wide user modes.")}},
           {"nickname", "modes"});
     },
     [](ToolBodies& t, const json::Object& args) {
       // Passes true where set_channel_mode passes false; swapping them would read the arguments
       // of one tool by the rules of the other.
       return ModeTools(t.context).setModes(args, true);
     }},
    {"get_names", false,
     [](const DefinitionInput& in) {
       // The description ends with in.hint, text supplied for the current conversation. The
       // channel is optional, so the last list is empty.
       return GPTTools::functionTool(
           in.name,
           "Get the names list (NAMES) of a channel: the nicknames present, with status prefixes "
           "like @ for operators and + for voiced users.",
           {{"channel",
             GPTTools::stringProperty(
                 "Channel to list users for (must be one the bot has joined)." + in.hint)}},
           {});
     },
     [](ToolBodies& t, const json::Object& args) { return t.irc.getNames(args); }},
    {"list_channels", false,
     [](const DefinitionInput& in) {
       // Built as a variable first because the enum has to be added to the finished string
       // property before it goes into the definition.
       json::Object scope = GPTTools::stringProperty(
           "'joined' for channels the bot is in (default), or 'server' for the public channel "
           "list from the IRC server (LIST).");
       // Limits the model to the two words that the description explains; a new scope has to be
       // added in both places.
       scope.set("enum", json::Array{"joined", "server"});
       // No argument is mandatory, so a call with an empty object is valid and means the joined
       // channels. The default and maximum for limit are only stated here, so change them together
       // with listChannels.
       return GPTTools::functionTool(
           in.name, "Get a list of IRC channels with their user counts and topics.",
           {{"scope", std::move(scope)},
            {"match",
             GPTTools::stringProperty("Optional case-insensitive text that the channel name or "
                                      "topic must contain")},
            {"limit", typed("integer",
                            "Maximum number of server channels to return, largest "
                            "first (default 25, max 100)")}},
           {});
     },
     [](ToolBodies& t, const json::Object& args) { return t.irc.listChannels(args); }},
    {"invite_user", false,
     [](const DefinitionInput& in) {
       // Only the nickname is mandatory; as in get_names, in.hint completes the description of the
       // optional channel.
       return GPTTools::functionTool(
           in.name, "Invite a user to a channel (INVITE).",
           {{"nickname", GPTTools::stringProperty("Nickname of the user to invite")},
            {"channel",
             GPTTools::stringProperty(
                 "Channel to invite the user to (must be one the bot has joined)." + in.hint)}},
           {"nickname"});
     },
     [](ToolBodies& t, const json::Object& args) { return t.irc.inviteUser(args); }},
    {"list_notes", false,
     [](const DefinitionInput& in) {
       // The first empty braces mean no properties and the second no mandatory ones, which is why
       // the body leaves its arguments unnamed and unused.
       return GPTTools::functionTool(
           in.name,
           "List the files in your notes directory, with their sizes and last-modified times.", {},
           {});
     },
     [](ToolBodies& t, const json::Object&) { return t.files.listNotes(); }},
    {"read_note", false,
     [](const DefinitionInput& in) {
       // The offset lets the model page through a long note: by the stated chunk size, 20000
       // characters take three calls, with offsets 0, 8000 and 16000. The figure in the text must
       // follow the one readNote uses.
       return GPTTools::functionTool(
           in.name,
           "Read the contents of a file in your notes directory. Long notes are returned in "
           "8000-character chunks.",
           {{"name", GPTTools::stringProperty("File name of the note, as returned by list_notes")},
            {"offset", typed("integer",
                             "Optional character offset to start reading from, for "
                             "notes too long to return at once (default 0)")}},
           {"name"});
     },
     [](ToolBodies& t, const json::Object& args) { return t.files.readNote(args); }},
    {"write_note", false,
     [](const DefinitionInput& in) {
       // The text also steers when the model saves something, and it teaches the file name
       // patterns for automatic memories: a name such as nickname.charlie.txt ties the note to a
       // speaker, and token.flumbar.txt ties it to a word. Leaving out append replaces the whole
       // note, so adding to one needs an explicit true.
       return GPTTools::functionTool(
           in.name,
           "Create, overwrite or append to a file in your notes directory. Notes are your "
           "long-term memory: you forget messages beyond your short context window, so save "
           "anything worth remembering about people, topics or your own tasks as soon as you learn "
           "it, without being asked.",
           {{"name",
             GPTTools::stringProperty("File name, no directories. Plain notes: todo.txt. Automatic "
                                      "memories: nickname.charlie.txt for speaker charlie, or "
                                      "token.flumbar.txt for messages containing the whole word "
                                      "flumbar.")},
            {"content", GPTTools::stringProperty("Text to write to the note")},
            {"append", typed("boolean",
                             "true to add the content to the end of the note; false "
                             "(default) to create or replace the whole note")}},
           {"name", "content"});
     },
     [](ToolBodies& t, const json::Object& args) { return t.files.writeNote(args); }},
    {"delete_note", false,
     [](const DefinitionInput& in) {
       // The text points to list_notes for the name, so the model can look up the exact file name
       // before a deletion that is described as permanent.
       return GPTTools::functionTool(
           in.name, "Permanently delete a file from your notes directory.",
           {{"name", GPTTools::stringProperty(
                         "File name of the note to delete, as returned by list_notes")}},
           {"name"});
     },
     [](ToolBodies& t, const json::Object& args) { return t.files.deleteNote(args); }},
    {"list_log_files", false,
     [](const DefinitionInput& in) {
       // The path is optional and relative to the log directory; without it the listing starts at
       // the top, so the last list is empty.
       return GPTTools::functionTool(
           in.name,
           "List the files and subdirectories in your own log directory (channel logs, private "
           "chat logs, tools.log, notes/...).",
           {{"path",
             GPTTools::stringProperty("Optional subdirectory of your log directory to list (e.g. "
                                      "'notes'). Defaults to the top of your log directory.")}},
           {});
     },
     [](ToolBodies& t, const json::Object& args) { return t.files.listLogFiles(args); }},
    {"read_log_file", false,
     [](const DefinitionInput& in) {
       // Takes paths in the form list_log_files returns them, so the two descriptions have to
       // agree. Unlike read_note it offers no offset: a large file gives its end, and lines
       // narrows that further.
       return GPTTools::functionTool(
           in.name,
           "Read a file from your own log directory (read-only). Large files return their most "
           "recent content.",
           {{"path", GPTTools::stringProperty(
                         "Path of the file relative to your log directory, as returned "
                         "by list_log_files (e.g. '#channel.log' or 'notes/todo.txt')")},
            {"lines", typed("integer", "Optional: only return the last N lines of the file")}},
           {"path"});
     },
     [](ToolBodies& t, const json::Object& args) { return t.files.readLogFile(args); }},
};

}  // namespace

const BuiltinToolTable::Tool* BuiltinToolTable::find(std::string_view name) noexcept {
  // Compares names exactly, including case, from the top. A second entry with the same name would
  // never be reached. The table has static storage, so the returned pointer stays valid while the
  // program runs.
  for (const Tool& tool : kTools)
    if (tool.name == name) return &tool;
  // A name that is not in the table gives null, so the caller must test the result before using
  // the entry.
  return nullptr;
}

}  // namespace quorvel
