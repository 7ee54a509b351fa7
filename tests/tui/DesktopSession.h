#pragma once
// A desktop for the desktop-window tests: Xvfb on a display number of its own, programs
// started with DISPLAY set for them alone, xdotool, root-window screenshots (xwd) and a
// reader that turns the cells of a screenshot back into text by matching them against
// glyphs painted the way the desktop terminal paints them.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "TestFiles.h"
#include "tui/toolkit/Canvas.h"
#include "tui/toolkit/DesktopTerminal.h"
#include "util/Text.h"

extern char** environ;

namespace quorvel::tui::testing {

/// How long a desktop test waits at most for what it expects (the display, a window, a tool,
/// a picture, a process's end): room for a loaded machine; a wait ends once it holds.
inline constexpr std::chrono::seconds desktopLimit{10};

/// A child process with its output in files; `environment` entries "NAME=value" replace or
/// add variables, "NAME" alone removes one. Ended with SIGTERM (then SIGKILL) if still running.
class ChildProcess {
 public:
  ChildProcess(const std::string& program, const std::vector<std::string>& args,
               const std::filesystem::path& folder,
               const std::vector<std::string>& environment = {})
      : out_(folder / "stdout.txt"), err_(folder / "stderr.txt") {
    std::filesystem::create_directories(folder);
    std::vector<std::string> words{program};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);

    std::map<std::string, std::string> vars;
    for (char** e = environ; *e; ++e) {
      std::string entry(*e);
      auto eq = entry.find('=');
      if (eq != std::string::npos) vars[entry.substr(0, eq)] = entry;
    }
    for (const auto& change : environment) {
      auto eq = change.find('=');
      if (eq == std::string::npos)
        vars.erase(change);
      else
        vars[change.substr(0, eq)] = change;
    }
    std::vector<std::string> envText;
    for (auto& [name, entry] : vars) envText.push_back(entry);
    std::vector<char*> envp;
    for (auto& e : envText) envp.push_back(e.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), envp.data()) != 0)
      pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  ~ChildProcess() { stop(); }
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  /// The exit status once the process has ended, or none while it runs.
  std::optional<int> poll() {
    if (status_) return status_;
    if (pid_ <= 0) return std::nullopt;
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) != pid_) return std::nullopt;
    pid_ = -1;
    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return status_;
  }
  /// The exit status, or -1 when the process did not end within the limit.
  int wait(std::chrono::milliseconds limit) {
    eventually([&] { return poll().has_value(); }, limit);
    return poll().value_or(-1);
  }
  void stop() {
    if (poll() || pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    if (wait(std::chrono::seconds(2)) >= 0) return;
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
  }
  std::string out() const { return slurp(out_); }
  std::string err() const { return slurp(err_); }

 private:
  std::filesystem::path out_, err_;
  pid_t pid_ = -1;
  std::optional<int> status_;
};

/// Xvfb on a free display number it picks itself, 1024x768 at 24 bits.
class VirtualDisplay {
 public:
  explicit VirtualDisplay(const std::filesystem::path& folder) : folder_(folder) {
    // -displayfd writes the display number once the server accepts connections.
    server_ = std::make_unique<ChildProcess>(
        "/usr/bin/Xvfb",
        std::vector<std::string>{"-displayfd", "1", "-screen", "0", "1024x768x24", "-nolisten",
                                 "tcp", "-noreset"},
        folder / "xvfb");
    if (eventually([&] { return server_->out().find('\n') != std::string::npos; }, desktopLimit))
      name_ = ":" + server_->out().substr(0, server_->out().find('\n'));
  }
  ~VirtualDisplay() { server_->stop(); }

  bool ready() const { return !name_.empty(); }
  /// ":N"
  const std::string& name() const { return name_; }
  /// The environment changes that put a child on this display alone.
  std::vector<std::string> environment() const {
    return {"DISPLAY=" + name_, "WAYLAND_DISPLAY", "XAUTHORITY", "DBUS_SESSION_BUS_ADDRESS"};
  }

  /// Runs a tool on this display; its standard output.
  std::string run(const std::string& program, const std::vector<std::string>& args) {
    ChildProcess tool(program, args, folder_ / ("tool" + std::to_string(calls_++)), environment());
    tool.wait(desktopLimit);
    return tool.out();
  }
  std::string xdotool(const std::vector<std::string>& args) {
    return run("/usr/bin/xdotool", args);
  }

  /// The ids of the visible windows named exactly `title`.
  std::vector<std::string> windows(const std::string& title) {
    std::vector<std::string> ids;
    std::string out = xdotool({"search", "--onlyvisible", "--name", "^" + title + "$"});
    std::size_t start = 0;
    for (std::size_t end; (end = out.find('\n', start)) != std::string::npos; start = end + 1)
      if (end > start) ids.push_back(out.substr(start, end - start));
    return ids;
  }
  /// The window that appears with that title, or none after `limit`.
  std::optional<std::string> awaitWindow(const std::string& title,
                                         std::chrono::milliseconds limit = desktopLimit) {
    std::vector<std::string> ids;
    eventually([&] { return !(ids = windows(title)).empty(); }, limit);
    if (ids.empty()) return std::nullopt;
    return ids.front();
  }

  struct Geometry {
    int x = -1, y = -1, width = -1, height = -1;
  };
  /// The window's place and size (all -1 when they cannot be read within desktopLimit; a busy
  /// machine may fail to start a tool now and then, so it is tried again).
  Geometry geometry(const std::string& window) {
    Geometry g;
    std::string out;
    eventually(
        [&] {
          out = xdotool({"getwindowgeometry", "--shell", window});
          return out.find("HEIGHT=") != std::string::npos;
        },
        desktopLimit);
    auto value = [&](const std::string& key) {
      auto at = out.find(key + "=");
      return at == std::string::npos ? -1 : std::stoi(out.substr(at + key.size() + 1));
    };
    g.x = value("X");
    g.y = value("Y");
    g.width = value("WIDTH");
    g.height = value("HEIGHT");
    return g;
  }

  /// Gives the window the keyboard (there is no window manager to do it).
  void focus(const std::string& window) { xdotool({"windowfocus", "--sync", window}); }

  /// The pixels of the screen from (x, y), `width` by `height` (cut to the screen), through xwd.
  DesktopTerminal::Picture screenshot(int x, int y, int width, int height) {
    auto file = folder_ / "screen.xwd";
    run("/usr/bin/xwd", {"-root", "-silent", "-out", file.string()});
    return parseXwd(slurp(file), x, y, width, height);
  }

  /// Asks the window to close as a window manager's close button does (WM_DELETE_WINDOW).
  bool requestClose(const std::string& window);
  /// Puts the key symbol (an X name such as "eacute") on a spare key of the keyboard for
  /// good, so typing it needs no mapping of xdotool's own that a slow client could miss.
  bool addKeySymbol(const std::string& name);
  /// Width and height of the window's icon (_NET_WM_ICON), or none.
  std::optional<std::pair<long, long>> iconSize(const std::string& window);

 private:
  static DesktopTerminal::Picture parseXwd(const std::string& bytes, int left, int top, int columns,
                                           int rows) {
    auto card = [&](std::size_t field) {
      std::size_t at = field * 4;
      if (at + 4 > bytes.size()) return std::uint32_t{0};
      auto b = [&](std::size_t i) {
        return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + i]));
      };
      return b(0) << 24 | b(1) << 16 | b(2) << 8 | b(3);
    };
    DesktopTerminal::Picture picture;
    std::uint32_t headerSize = card(0), width = card(4), height = card(5), byteOrder = card(7);
    std::uint32_t bitsPerPixel = card(11), bytesPerLine = card(12), colours = card(19);
    std::size_t data = headerSize + colours * 12;
    // 32 bits a pixel, or 24 packed when windows of other visuals are on the screen.
    std::uint32_t bytesPerPixel = bitsPerPixel / 8;
    if ((bitsPerPixel != 32 && bitsPerPixel != 24) || card(14) != 0xFF0000 || card(15) != 0xFF00 ||
        card(16) != 0xFF || data + static_cast<std::size_t>(bytesPerLine) * height > bytes.size())
      return picture;
    auto right = std::min(static_cast<std::uint32_t>(left + columns), width);
    auto bottom = std::min(static_cast<std::uint32_t>(top + rows), height);
    if (left < 0 || top < 0 || right <= static_cast<std::uint32_t>(left) ||
        bottom <= static_cast<std::uint32_t>(top))
      return picture;
    picture.width = static_cast<int>(right) - left;
    picture.height = static_cast<int>(bottom) - top;
    picture.pixels.reserve(static_cast<std::size_t>(picture.width) *
                           static_cast<std::size_t>(picture.height));
    for (std::uint32_t y = static_cast<std::uint32_t>(top); y < bottom; ++y) {
      for (std::uint32_t x = static_cast<std::uint32_t>(left); x < right; ++x) {
        std::size_t at = data + static_cast<std::size_t>(y) * bytesPerLine + x * bytesPerPixel;
        std::uint32_t v = 0;
        for (std::uint32_t i = 0; i < bytesPerPixel; ++i) {
          std::uint32_t byte = static_cast<unsigned char>(bytes[at + i]);
          v |= byteOrder == 0 ? byte << (8 * i) : byte << (8 * (bytesPerPixel - 1 - i));
        }
        picture.pixels.push_back(v & 0xFFFFFF);
      }
    }
    return picture;
  }

  std::filesystem::path folder_;
  std::unique_ptr<ChildProcess> server_;
  std::string name_;
  int calls_ = 0;
};

/// Reads the cells of a desktop terminal's picture back as characters and colours.
class ScreenReader {
 public:
  /// Knows the characters of `alphabet`, normal and bold.
  explicit ScreenReader(const std::string& alphabet) : alphabet_(Text::decode(alphabet)) {
    int n = static_cast<int>(alphabet_.size());
    CellBuffer cells({n, 2});
    Canvas canvas(cells, {0, 0, n, 2});
    Style white{Color::BrightWhite, Color::Black, false};
    for (int i = 0; i < n; ++i) {
      canvas.put(i, 0, alphabet_[static_cast<std::size_t>(i)], white);
      canvas.put(i, 1, alphabet_[static_cast<std::size_t>(i)], white.withBold());
    }
    DesktopTerminal::Picture glyphs = DesktopTerminal::paint(cells);
    cellWidth_ = glyphs.width / n;
    cellHeight_ = glyphs.height / 2;
    for (int row = 0; row < 2; ++row) {
      for (int i = 0; i < n; ++i) {
        std::vector<std::uint8_t> ink;
        forEachPixel({0, 0}, i, row,
                     [&](int px, int py, int, int) { ink.push_back(glyphs.at(px, py) != 0); });
        masks_.push_back({alphabet_[static_cast<std::size_t>(i)], std::move(ink)});
      }
    }
  }

  int cellWidth() const { return cellWidth_; }
  int cellHeight() const { return cellHeight_; }

  /// The most frequent colour of the cell (x, y) of a terminal drawn at `origin` in the shot.
  std::uint32_t background(const DesktopTerminal::Picture& shot, Point origin, int x, int y) const {
    std::map<std::uint32_t, int> counts;
    forEachPixel(origin, x, y, [&](int px, int py, int, int) { ++counts[shot.at(px, py)]; });
    std::uint32_t best = 0;
    int most = -1;
    for (auto& [colour, count] : counts)
      if (count > most) most = count, best = colour;
    return best;
  }

  /// The character of the alphabet whose glyph best matches the cell's ink.
  char32_t character(const DesktopTerminal::Picture& shot, Point origin, int x, int y) const {
    std::uint32_t bg = background(shot, origin, x, y);
    std::vector<std::uint8_t> ink;
    bool any = false;
    forEachPixel(origin, x, y, [&](int px, int py, int, int) {
      ink.push_back(shot.at(px, py) != bg);
      any = any || ink.back();
    });
    if (!any) return U' ';
    char32_t best = U'?';
    std::size_t fewest = SIZE_MAX;
    for (const auto& [c, glyph] : masks_) {
      std::size_t differences = 0;
      for (std::size_t i = 0; i < ink.size() && differences < fewest; ++i)
        differences += ink[i] != glyph[i];
      if (differences < fewest) fewest = differences, best = c;
    }
    return best;
  }

  /// `columns` cells of row y as text.
  std::string row(const DesktopTerminal::Picture& shot, Point origin, int y, int columns) const {
    std::u32string out;
    for (int x = 0; x < columns; ++x) out += character(shot, origin, x, y);
    return Text::encode(out);
  }

  /// Every row of a terminal of `size` cells.
  std::vector<std::string> rows(const DesktopTerminal::Picture& shot, Point origin,
                                Size size) const {
    std::vector<std::string> out;
    for (int y = 0; y < size.rows; ++y) out.push_back(row(shot, origin, y, size.columns));
    return out;
  }

 private:
  template <typename F>
  void forEachPixel(Point origin, int x, int y, F&& f) const {
    for (int dy = 0; dy < cellHeight_; ++dy)
      for (int dx = 0; dx < cellWidth_; ++dx)
        f(origin.x + x * cellWidth_ + dx, origin.y + y * cellHeight_ + dy, dx, dy);
  }

  std::u32string alphabet_;
  std::vector<std::pair<char32_t, std::vector<std::uint8_t>>> masks_;  // normal, then bold
  int cellWidth_ = 0;
  int cellHeight_ = 0;
};

/// Printable ASCII and the single-line frame: what the terminal windows are drawn with.
inline const std::string screenAlphabet =
    " !\"#$%&'()*+,-./"
    "0123456789:;<=>?@ABCDEFGHIJKLMNOPQRSTUVWXYZ[\\]^_`abcdefghijklmnopqrstuvwxyz{|}~"
    "─│┌┐└┘├┤┬┴┼";

/// Moves the pointer to and fro over the top left corner of the screen of $DISPLAY, a step
/// every 100 µs, until `stop` is set: pointer events for a window placed there.
void movePointerAbout(const std::atomic<bool>& stop);

}  // namespace quorvel::tui::testing
