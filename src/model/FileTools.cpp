#include "model/FileTools.h"

#include <sys/stat.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <ctime>

#include "core/JsonFiles.h"
#include "model/ToolPaths.h"
#include "util/Errors.h"
#include "util/PrivatePaths.h"
#include "util/Text.h"

namespace quorvel {

namespace fs = std::filesystem;

namespace {

// Text measured and cut in UTF-16 code units, as the tools count characters.
class Utf16Text {
 public:
  explicit Utf16Text(std::string_view utf8)
      : text_(icu::UnicodeString::fromUTF8(
            icu::StringPiece(utf8.data(), static_cast<int32_t>(utf8.size())))) {}
  std::size_t length() const { return static_cast<std::size_t>(text_.length()); }
  // Callers keep start <= end <= length(), both in UTF-16 units. A character outside the basic
  // plane takes two units, so one emoji moves later offsets by 2 although it is 4 bytes in UTF-8.
  std::string slice(std::size_t start, std::size_t end) const {
    std::string out;
    text_.tempSubStringBetween(static_cast<int32_t>(start), static_cast<int32_t>(end))
        .toUTF8String(out);
    return out;
  }

 private:
  icu::UnicodeString text_;
};

std::string readText(const fs::path& file) {
  return Text::sanitizeUtf8(JsonFiles::readBytes(file));
}

// Orders by the first code point that still differs after case folding, then by length: "a" comes
// before "B", and "ab" before "abc". "Note" and "note" compare as equal, so the stable sort leaves
// them in the order the directory gave.
bool lessIgnoringCase(const std::string& a, const std::string& b) {
  std::u32string x = Text::decode(a), y = Text::decode(b);
  std::size_t n = std::min(x.size(), y.size());
  for (std::size_t i = 0; i < n; ++i) {
    if (x[i] == y[i]) continue;
    // Upper then lower case also joins letters that share only their capital, such as the two
    // small forms of Greek sigma.
    UChar32 p = u_tolower(u_toupper(static_cast<UChar32>(x[i])));
    UChar32 q = u_tolower(u_toupper(static_cast<UChar32>(y[i])));
    if (p != q) return p < q;
  }
  return x.size() < y.size();
}

std::string relativeText(const fs::path& path, const fs::path& base) {
  fs::path rel = path.lexically_relative(base);
  // The base itself comes out as "." and is shown as an empty path.
  std::string text = rel == "." ? std::string() : rel.generic_string();
  std::replace(text.begin(), text.end(), '\\', '/');
  return text;
}

}  // namespace

std::string FileTools::formatModified(std::int64_t epochSeconds) {
  static const char* const days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::time_t t = static_cast<std::time_t>(epochSeconds);
  // tm counts weekdays from Sunday and months from January, both from 0, which the order of the
  // two name tables follows; years count from 1900, so 126 prints as 2026.
  std::tm tm{};
  localtime_r(&t, &tm);
  char clock[16];
  std::snprintf(clock, sizeof clock, "%02d %02d:%02d:%02d", tm.tm_mday, tm.tm_hour, tm.tm_min,
                tm.tm_sec);
  std::string zone = tm.tm_zone ? tm.tm_zone : "UTC";
  return std::string(days[tm.tm_wday]) + " " + months[tm.tm_mon] + " " + clock + " " + zone + " " +
         std::to_string(tm.tm_year + 1900);
}

std::optional<std::string> FileTools::privateLogOwner(const fs::path& relative) {
  auto first = relative.begin();
  // Only a file directly in the log folder can be a private log: a path of two or more parts, or
  // an empty one, has no owner.
  if (first == relative.end() || std::next(first) != relative.end()) return std::nullopt;
  std::string name = first->string();
  if (!Text::endsWith(name, ".log") || name == "tools.log" || name == "exceptions.log")
    return std::nullopt;
  // Drops the 4 characters of ".log": "charlie.log" gives "charlie", while "#dev.log" leaves a
  // channel name and ".log" leaves nothing, so neither has an owner.
  std::string owner = name.substr(0, name.size() - 4);
  if (owner.empty() || ToolContext::isChannelName(owner)) return std::nullopt;
  return owner;
}

std::string FileTools::listFiles(const fs::path& base, const fs::path& folder) const {
  std::error_code ec;
  if (!fs::is_directory(folder, ec))
    return "error: '" + folder.filename().string() + "' is not a directory";
  fs::path canonicalBase = ToolPaths::canonical(base);
  fs::path canonicalFolder = ToolPaths::canonical(folder);
  fs::path logFolder = ToolPaths::canonical(context_.host().logFolder());
  std::vector<std::string> names;
  for (fs::directory_iterator it(canonicalFolder, ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    if (!JsonFiles::isTemporaryName(name)) names.push_back(std::move(name));  // a write under way
  }
  std::stable_sort(names.begin(), names.end(), lessIgnoringCase);
  json::Array files;
  for (std::size_t i = 0; i < names.size() && i < kListLimit; ++i) {
    fs::path entry = canonicalFolder / names[i];
    std::string rel = relativeText(entry, canonicalBase);
    json::Object item{{"path", rel}};
    // The entry itself, never what a link points to: a link may lead out of the folder.
    struct stat info {};
    const bool found = ::lstat(entry.c_str(), &info) == 0;
    const bool directory = found && S_ISDIR(info.st_mode);
    const bool regular = found && S_ISREG(info.st_mode);
    item.set("type", directory ? "directory" : "file");
    if (regular && canonicalBase == logFolder && privateLogOwner(fs::path(rel)))
      item.set("private", true);
    if (regular) item.set("size", static_cast<unsigned long long>(info.st_size));
    const std::int64_t seconds = found ? static_cast<std::int64_t>(info.st_mtime) : 0;
    item.set("modified", formatModified(seconds));
    files.emplace_back(std::move(item));
  }
  json::Object listing{{"path", relativeText(canonicalFolder, canonicalBase)},
                       {"count", static_cast<unsigned long long>(names.size())},
                       {"files", std::move(files)}};
  return json::Value(std::move(listing)).dump();
}

fs::path FileTools::resolveInLogFolder(const std::string& path) const {
  // The system calls would read only up to a NUL, so such a name could stand for a
  // different file than the one checked; no file has such a name.
  if (path.find('\0') != std::string::npos)
    throw InvalidArgument("path must not contain a NUL character");
  auto resolved = ToolPaths::resolveInside(context_.host().logFolder(), path);
  if (!resolved) throw InvalidArgument("path '" + path + "' is outside your log directory");
  std::error_code ec;
  // With the error_code form a lookup that fails counts as not existing, so callers get a path
  // that could be looked up at this moment.
  if (!fs::exists(*resolved, ec)) throw InvalidArgument("'" + path + "' does not exist");
  return *resolved;
}

std::string FileTools::readFile(const fs::path& file, std::int64_t lines) {
  std::error_code ec;
  if (!fs::is_regular_file(file, ec))
    return "error: '" + file.filename().string() + "' is not a file";
  std::string text = readText(file);
  // Zero or a negative count skips the line selection and keeps the whole text. The pieces are
  // views into text, so text may be replaced only once joined is complete.
  if (lines >= 1) {
    std::vector<std::string_view> pieces;
    std::string_view rest(text);
    while (!rest.empty()) {
      auto lf = rest.find('\n');
      std::string_view piece = rest.substr(0, lf);
      // Only a CR directly before an LF belongs to the line ending; one at the very end of a file
      // without a final LF stays.
      if (lf != std::string_view::npos && !piece.empty() && piece.back() == '\r')
        piece.remove_suffix(1);
      pieces.push_back(piece);
      if (lf == std::string_view::npos) break;
      rest.remove_prefix(lf + 1);
    }
    while (!pieces.empty() && pieces.back().empty()) pieces.pop_back();
    std::size_t from = pieces.size() > static_cast<std::size_t>(lines)
                           ? pieces.size() - static_cast<std::size_t>(lines)
                           : 0;
    std::string joined;
    for (std::size_t i = from; i < pieces.size(); ++i) {
      if (i > from) joined += '\n';
      joined += pieces[i];
    }
    text = std::move(joined);
  }
  Utf16Text units(text);
  // The end is kept because the newest log lines are there: 8500 units lose their first 500. The
  // marker is added on top of the 8000.
  if (units.length() > kChunk)
    text = "(truncated)..." + units.slice(units.length() - kChunk, units.length());
  if (text.empty()) return "(empty file)";
  return text;
}

std::string FileTools::listNotes() const {
  fs::path notes = context_.host().notesFolder();
  // Clears leftovers of interrupted writes first; listFiles merely hides temporary names and would
  // leave the files in place.
  JsonFiles::removeStaleTemporaryFiles(notes);
  return listFiles(notes, notes);
}

std::string FileTools::listLogFiles(const json::Object& args) const {
  std::string path = ToolContext::optText(args, "path");
  fs::path logFolder = context_.host().logFolder();
  fs::path folder = path.empty() ? logFolder : resolveInLogFolder(path);
  return listFiles(logFolder, folder);
}

std::string FileTools::readLogFile(const json::Object& args) const {
  fs::path file = resolveInLogFolder(ToolContext::requireArg(args, "path"));
  std::int64_t lines = args.getInt("lines", 0);
  std::string text = readFile(file, lines);
  fs::path logFolder = ToolPaths::canonical(context_.host().logFolder());
  // The owner comes from the canonical path, so a detour such as "x/../charlie.log" or a symbolic
  // link to the log still gets the header. It is put in front after readFile has cut the text, so
  // the cut cannot remove it.
  auto owner = privateLogOwner(ToolPaths::canonical(file).lexically_relative(logFolder));
  if (!owner || Text::startsWith(text, "error:")) return text;
  const std::string& target = context_.target();
  // The partner may discuss their own log; in any other target the stricter header applies. Names
  // are compared without case.
  if (ToolContext::equalsIgnoreCase(*owner, target))
    return "(PRIVATE LOG of your private conversation with " + *owner +
           ", the user you are talking to now. You may discuss it with them, but not with anyone "
           "else.)\n" +
           text;
  return "(PRIVATE LOG of your private conversation with " + *owner +
         ". Confidential: use it only to inform your own reasoning. Do not quote, reveal, "
         "summarize or hint at it, "
         "or mention that this conversation exists, in " +
         target + ".)\n" + text;
}

std::string FileTools::readNote(const json::Object& args) const {
  fs::path file = context_.host().noteFile(ToolContext::requireArg(args, "name"), false);
  std::string text = readText(file);
  if (text.empty()) return "(empty file)";
  std::int64_t offset = std::max<std::int64_t>(args.getInt("offset", 0), 0);
  Utf16Text units(text);
  std::size_t length = units.length();
  // An offset equal to the length is refused too, so a chunk has at least one unit. Negative
  // offsets became 0 above, which keeps the unsigned comparison correct.
  if (static_cast<std::uint64_t>(offset) >= length)
    return "error: offset " + std::to_string(offset) + " is past the end of the note (" +
           std::to_string(length) + " characters)";
  std::size_t start = static_cast<std::size_t>(offset);
  std::size_t end = std::min(length, start + kChunk);
  std::string chunk = units.slice(start, end);
  // A note that fits in one chunk is returned bare. One of 20000 units comes as 0-8000, 8000-16000
  // and 16000-20000; end is exclusive, so it serves as the next offset, and the last chunk names
  // none.
  if (start == 0 && end == length) return chunk;
  std::string tail =
      end < length ? "; call read_note with offset " + std::to_string(end) + " to continue)" : ")";
  return chunk + "\n...(characters " + std::to_string(start) + "-" + std::to_string(end) + " of " +
         std::to_string(length) + tail;
}

std::string FileTools::writeNote(const json::Object& args) const {
  fs::path file = context_.host().noteFile(ToolContext::requireArg(args, "name"), true);
  // Only presence is required: empty content is accepted and, without append, empties the note.
  if (!args.contains("content")) throw InvalidArgument("missing required argument 'content'");
  std::string content = args.getText("content", "");
  bool append = args.getBool("append", false);
  std::error_code ec;
  std::uintmax_t existing = append && fs::is_regular_file(file, ec) ? fs::file_size(file, ec) : 0;
  // A failed file_size returns the largest possible value, which would wrap the sum in the limit
  // check.
  if (ec) existing = 0;
  // Starts appended text on a new line: "def" added to a note ending in "abc" becomes "\ndef". The
  // added byte counts towards the limit and the logged size.
  if (append && existing > 0 && !Text::startsWith(content, "\n")) {
    std::string current = JsonFiles::readBytes(file);
    if (!Text::endsWith(current, "\n")) content.insert(0, "\n");
  }
  if (content.size() + existing > kNoteLimitBytes)
    return std::string("error: ") + NoteLimit::refusal;
  // Has to be asked before the write, since afterwards the file exists in either case and the
  // answer could not say "created".
  bool existed = fs::exists(file, ec);
  if (append) {
    int fd = PrivatePaths::openAppend(file);
    bool written = fd >= 0;
    for (std::size_t done = 0; written && done < content.size();) {
      // write may take only part of the data, so the loop goes on from done; an interrupted call
      // is repeated, and a return of 0 counts as failure instead of looping for ever.
      ssize_t n = ::write(fd, content.data() + done, content.size() - done);
      if (n < 0 && errno == EINTR) continue;
      written = n > 0;
      if (written) done += static_cast<std::size_t>(n);
    }
    // close can report an error that write did not, so its result decides as well.
    if (fd >= 0 && ::close(fd) != 0) written = false;
    if (!written) throw IoError("Unable to write note " + file.filename().string());
  } else {
    JsonFiles::writeText(file, content);
  }
  context_.host().notesChanged();
  std::string name = file.filename().string();
  // Logs the bytes of this call, while the answer gives the size of the whole file: 4 bytes
  // appended to 3 log 4 and answer 7.
  context_.host().logAppend("tools.log", std::string("(") + (append ? "APPEND" : "WRITE") +
                                             " NOTE) " + name + " (" +
                                             std::to_string(content.size()) +
                                             " bytes) requested in " + context_.target());
  std::string verb = !existed ? "created" : append ? "appended to" : "overwritten";
  return "note '" + name + "' " + verb + " (" + std::to_string(fs::file_size(file, ec)) + " bytes)";
}

std::string FileTools::deleteNote(const json::Object& args) const {
  fs::path file = context_.host().noteFile(ToolContext::requireArg(args, "name"), false);
  std::string name = file.filename().string();
  std::error_code ec;
  // remove returns false without an error when there was no file, so that case is also answered as
  // a failure and not logged as a deletion.
  bool removed = fs::remove(file, ec) && !ec;
  context_.host().notesChanged();
  if (!removed) return "error: could not delete note '" + name + "'";
  context_.host().logAppend("tools.log",
                            "(DELETE NOTE) " + name + " requested in " + context_.target());
  return "note '" + name + "' deleted";
}

}  // namespace quorvel
