#include "bot/BotNotes.h"

#include <sys/stat.h>
#include <unicode/uchar.h>

#include <algorithm>
#include <cstdint>
#include <ctime>
#include <vector>

#include "core/JsonFiles.h"
#include "util/Errors.h"
#include "util/PrivatePaths.h"
#include "util/Text.h"

namespace quorvel {
namespace fs = std::filesystem;
namespace {

std::int64_t millis(const timespec& t) {
  return static_cast<std::int64_t>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

// Case folding for note order: each character to upper case, then to lower case.
std::u32string noteSortKey(std::string_view name) {
  // Going through upper case first joins letters that share a capital: both "ς" and "σ" end as
  // "σ". The mapping is one character to one, so "ß" does not become "ss".
  std::u32string folded = Text::decode(name);
  for (char32_t& c : folded)
    c = static_cast<char32_t>(u_tolower(u_toupper(static_cast<UChar32>(c))));
  return folded;
}

// The name as a refusal may quote it: its control characters written as "\u" and four hex
// digits, so that no log the message reaches gets a line break or a terminal code from it.
std::string quotable(const std::string& name) {
  if (!Text::containsControl(name)) return name;
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (char32_t c : Text::decode(name)) {
    if (Text::isControl(c))  // all below U+00A0: two hex digits
      out.append("\\u00").append(1, kHex[c >> 4]).append(1, kHex[c & 0xF]);
    else
      out += Text::encode(c);
  }
  return out;
}

}  // namespace

BotNotes::BotNotes(fs::path logFolder)
    : logFolder_(std::move(logFolder)),
      listing_(std::make_unique<NotesListing>(logFolder_ / "notes")) {}

fs::path BotNotes::folder() const {
  fs::path folder = logFolder_ / "notes";
  // A creation error is dropped here; file() meets it when it resolves the folder and throws, and
  // list() returns no notes.
  std::error_code ec;
  PrivatePaths::createDirectories(folder, ec);
  return folder;
}

fs::path BotNotes::file(std::string_view name, bool forWriting) const {
  const std::string n = Text::trim(name);
  auto invalid = [&] { return InvalidArgument("'" + quotable(n) + "' is not a valid note name"); };
  if (n.empty() || n.find('/') != std::string::npos || n.find('\\') != std::string::npos ||
      n == "." || n == ".." || Text::utf16Length(n) > 128 ||
      // Every log line that names the note would carry it: a line feed would start a forged
      // line, and the file system would end the name at a NUL and reach another note.
      Text::containsControl(n) ||
      // The listing takes such a file for the remains of an interrupted write and removes it.
      JsonFiles::isTemporaryName(n))
    throw invalid();
  std::error_code ec;
  fs::path folder = fs::canonical(this->folder(), ec);
  if (ec) throw IoError("Cannot resolve the notes folder: " + ec.message());
  fs::path file = fs::weakly_canonical(folder / n, ec);
  if (ec) throw IoError("Cannot resolve note '" + n + "': " + ec.message());
  if (!file.has_parent_path() || file.parent_path() != folder) throw invalid();
  if (fs::is_directory(file, ec) || (!forWriting && !fs::is_regular_file(file, ec)))
    throw InvalidArgument("note '" + n + "' does not exist");
  return file;
}

json::Array BotNotes::list() const {
  struct Note {
    std::string name;
    std::uintmax_t size;
    std::int64_t modified;
  };
  std::vector<Note> notes;
  const fs::path folder = this->folder();
  JsonFiles::removeStaleTemporaryFiles(folder);
  std::error_code ec;
  fs::directory_iterator it(folder, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    // A note being saved right now is not a note yet.
    if (JsonFiles::isTemporaryName(name)) continue;
    // One look at the entry itself, never through a link: a link is no note, and the size
    // and time of a file elsewhere are not ours to show. A note a link points to is listed
    // under its own name.
    struct stat entry {};
    if (::lstat(it->path().c_str(), &entry) != 0 || !S_ISREG(entry.st_mode)) continue;
    notes.push_back(
        {std::move(name), static_cast<std::uintmax_t>(entry.st_size), millis(entry.st_mtim)});
  }
  std::stable_sort(notes.begin(), notes.end(), [](const Note& a, const Note& b) {
    return noteSortKey(a.name) < noteSortKey(b.name);
  });
  json::Array out;
  for (const auto& note : notes)
    out.emplace_back(json::Object{{"size", static_cast<std::uint64_t>(note.size)},
                                  {"name", note.name},
                                  {"modified", note.modified}});
  return out;
}

NotesListing::Names BotNotes::names() const {
  // Called only for its side effect of creating the folder.
  folder();
  return listing_->names();
}

std::string BotNotes::read(std::string_view name) const {
  return Text::sanitizeUtf8(JsonFiles::readBytes(file(name, false)));
}

void BotNotes::save(std::string_view name, std::string_view text) const {
  // Exactly maxBytes is accepted. The size is checked first, so an oversized text is refused
  // before the name is looked at.
  if (text.size() > NoteLimit::maxBytes) throw InvalidArgument(NoteLimit::refusal);
  // Written through a temporary file and a rename, so a crash never leaves half a note.
  JsonFiles::writeText(file(name, true), text);
  changed();
}

void BotNotes::remove(std::string_view name) const {
  fs::path note = file(name, false);
  std::error_code ec;
  // fs::remove returns false without an error when the file is already gone, so a note deleted by
  // someone else in the meantime also counts as a failure.
  bool removed = fs::remove(note, ec) && !ec;
  // Before the throw, so the listing is read again even when the deletion failed.
  changed();
  if (!removed) throw IoError("could not delete note '" + note.filename().string() + "'");
}

}  // namespace quorvel
