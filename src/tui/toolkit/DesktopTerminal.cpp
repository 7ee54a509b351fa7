/*
 * Runs an SDL window on its own thread and carries cell frames in and key strokes out through one
 * shared state object. The constructor starts that thread and waits on a promise until set-up has
 * succeeded or failed. After that the public methods only read or change the shared state under
 * its mutex and post a wake-up event. The event thread answers by handling the queued events,
 * checking for a stop request and painting the latest frame. The window and the painter are used
 * by the event thread alone, so they need no lock.
 */
#include "tui/toolkit/DesktopTerminal.h"

#include <SDL.h>
#include <png.h>

#include <cstdlib>
#include <deque>
#include <future>
#include <mutex>
#include <thread>

#include "tui/toolkit/CellPainter.h"
#include "tui/toolkit/XlibErrorFilter.h"
#include "util/Errors.h"
#include "util/Text.h"
#include "util/Threads.h"

namespace quorvel::tui {
namespace {

// The event thread wakes this often even without events, a safety net for a lost wake-up.
constexpr int idleWaitMillis = 250;

struct SurfaceDeleter {
  void operator()(SDL_Surface* s) const { SDL_FreeSurface(s); }
};
using SurfacePtr = std::unique_ptr<SDL_Surface, SurfaceDeleter>;

/// The PNG as a surface, or none when it cannot be read.
SurfacePtr decodePng(const std::string& bytes) {
  // The simplified libpng calls go in a fixed order: set the version, begin (which fills in width
  // and height), choose the output format, then finish.
  if (bytes.empty()) return nullptr;
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) return nullptr;
  image.format = PNG_FORMAT_RGBA;
  // SDL_PIXELFORMAT_RGBA32 names the byte order R, G, B, A on any endianness, which is what
  // PNG_FORMAT_RGBA writes, so the pixels are decoded straight into the surface.
  SurfacePtr surface(SDL_CreateRGBSurfaceWithFormat(0, static_cast<int>(image.width),
                                                    static_cast<int>(image.height), 32,
                                                    SDL_PIXELFORMAT_RGBA32));
  if (!surface) {
    // Begin has allocated decoder state that a completed finish would release; leaving before that
    // point has to free it by hand.
    png_image_free(&image);
    return nullptr;
  }
  if (!png_image_finish_read(&image, nullptr, surface->pixels, surface->pitch, nullptr)) {
    png_image_free(&image);
    return nullptr;
  }
  return surface;
}

// Each KMOD mask covers the left and the right key, so either one sets the flag; lock states such
// as Caps Lock and Num Lock are ignored.
Modifiers modifiersOf(Uint16 mod) {
  return {.ctrl = (mod & KMOD_CTRL) != 0,
          .alt = (mod & KMOD_ALT) != 0,
          .shift = (mod & KMOD_SHIFT) != 0};
}

/// The key of a key press that is not typed text (Enter, arrows, F1 to F12...), or none.
std::optional<Key> specialKey(SDL_Keycode sym, Modifiers m) {
  switch (sym) {
    case SDLK_RETURN:
    case SDLK_KP_ENTER:
    case SDLK_RETURN2:
      return Key::of(KeyKind::Enter, m);
    case SDLK_ESCAPE:
      return Key::of(KeyKind::Escape, m);
    case SDLK_BACKSPACE:
      return Key::of(KeyKind::Backspace, m);
    case SDLK_TAB:
      return Key::of(KeyKind::Tab, m);
    case SDLK_DELETE:
      return Key::of(KeyKind::Delete, m);
    case SDLK_INSERT:
      return Key::of(KeyKind::Insert, m);
    case SDLK_UP:
      return Key::of(KeyKind::Up, m);
    case SDLK_DOWN:
      return Key::of(KeyKind::Down, m);
    case SDLK_LEFT:
      return Key::of(KeyKind::Left, m);
    case SDLK_RIGHT:
      return Key::of(KeyKind::Right, m);
    case SDLK_HOME:
      return Key::of(KeyKind::Home, m);
    case SDLK_END:
      return Key::of(KeyKind::End, m);
    case SDLK_PAGEUP:
      return Key::of(KeyKind::PageUp, m);
    case SDLK_PAGEDOWN:
      return Key::of(KeyKind::PageDown, m);
    default:
      break;
  }
  // SDL numbers F1 to F12 consecutively, so F3 gives 2 + 1 = 3. F13 and above fall outside the
  // range and give none.
  if (sym >= SDLK_F1 && sym <= SDLK_F12) return Key::functionKey(sym - SDLK_F1 + 1, m);
  return std::nullopt;
}

}  // namespace

struct DesktopTerminal::Impl {
  explicit Impl(Options o) : options(std::move(o)), cells(options.size), frame(options.size) {}

  // Never changes after construction, so any thread may read it without the lock.
  const Options options;

  std::mutex mutex;  // guards the members down to `wakeType`
  // The window's size in whole cells as size() reports it; a resize changes it at once, while the
  // frame keeps its old size until the next draw().
  Size cells;
  CellBuffer frame;
  bool frameChanged = false;
  std::optional<Point> cursor;
  std::deque<Key> keys;
  bool stopping = false;  // the window is to be closed
  bool live = false;      // SDL is up, so other threads may wake the event thread
  Uint32 wakeType = 0;

  // The event thread's own.
  SDL_Window* window = nullptr;
  std::unique_ptr<CellPainter> painter;
  // The frame and cursor last put on the window; paint() compares against them to find the cells
  // to redo.
  CellBuffer shown;
  std::optional<Point> shownCursor;
  bool repaint = true;
  bool pressHandled = false;  // the last key press was a key stroke: drop its text
  // Set before the close action runs, so further close events do not run it again.
  bool closed = false;

  // The caller must hold the mutex, because `live` and `wakeType` are read here. The event carries
  // no data: handle() ignores it, and its arrival alone ends the wait in run() so that paint()
  // follows.
  void wake() {
    if (!live) return;
    SDL_Event e{};
    e.type = wakeType;
    SDL_PushEvent(&e);
  }

  void setUp() {
    // The hints come before SDL_InitSubSystem because the video driver is chosen while the
    // subsystem starts.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");  // Ctrl+C and SIGTERM stay the process's
    SDL_SetHint(SDL_HINT_VIDEO_ALLOW_SCREENSAVER, "1");
    // The cells are painted in memory; the window's own framebuffer shows them. An
    // accelerated one would make the first paint swap the X window for an OpenGL one, under
    // a new id, after it was already shown.
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    // A desktop, never the console's frame buffer or an invisible off-screen window.
    SDL_SetHint(SDL_HINT_VIDEODRIVER, std::getenv("WAYLAND_DISPLAY") ? "x11,wayland" : "x11");
    XlibErrorFilter::install();
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0)
      throw IoError(std::string("No desktop display: ") + SDL_GetError());
    // The painter has to exist before the window, whose pixel size is cells times cell size: 80
    // columns of 10 pixels would make it 800 wide.
    painter = std::make_unique<CellPainter>();
    window = SDL_CreateWindow(
        "", options.position.x, options.position.y, options.size.columns * painter->cellWidth(),
        options.size.rows * painter->cellHeight(), SDL_WINDOW_HIDDEN | SDL_WINDOW_RESIZABLE);
    if (window == nullptr)
      throw IoError(std::string("Cannot open the desktop window: ") + SDL_GetError());
    SDL_SetWindowTitle(window, options.title.c_str());
    if (SurfacePtr icon = decodePng(options.iconPng)) SDL_SetWindowIcon(window, icon.get());
    SDL_SetWindowPosition(window, options.position.x, options.position.y);
    SDL_ShowWindow(window);
    SDL_StartTextInput();
    Uint32 type = SDL_RegisterEvents(1);
    if (type == static_cast<Uint32>(-1)) throw IoError("Cannot register the wake-up event");
    // paint() takes the mutex itself and the mutex is not recursive, so the lock below may only be
    // taken after it returns. `live` is set last, once the event type is registered and other
    // threads can post it.
    paint();
    std::lock_guard lock(mutex);
    wakeType = type;
    live = true;
  }

  // Also cleans up after a setUp() that failed half-way, so the window may still be null.
  void tearDown() {
    {
      // wake() runs under the same mutex, so once `live` is false here no other thread can push an
      // event into SDL while it shuts down.
      std::lock_guard lock(mutex);
      live = false;
    }
    painter.reset();
    if (window) SDL_DestroyWindow(window);
    window = nullptr;
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    SDL_Quit();
  }

  void push(const Key& key) {
    std::lock_guard lock(mutex);
    keys.push_back(key);
  }

  void onKeyDown(const SDL_KeyboardEvent& event) {
    SDL_Keycode sym = event.keysym.sym;
    Modifiers m = modifiersOf(event.keysym.mod);
    // Cleared on each press, so only text that follows a handled press is dropped by onText().
    pressHandled = false;
    if (auto key = specialKey(sym, m)) {
      pressHandled = true;
      push(*key);
      return;
    }
    // Ctrl or Alt with a character key is a key stroke; the text the press may also bring is
    // dropped. Right Alt is AltGr on many layouts and is left to the typed text.
    bool alt = (event.keysym.mod & KMOD_LALT) != 0;
    // Printable key codes only: codes with the scancode bit, such as the keypad's, stand for no
    // character. Ctrl+A arrives as 97 and becomes the key 'a' with ctrl set, whereas Right Alt
    // alone leaves `alt` false and the press waits for its text.
    if ((m.ctrl || alt) && sym >= 32 && sym != 127 && (sym & SDLK_SCANCODE_MASK) == 0) {
      pressHandled = true;
      push(Key::ofChar(static_cast<char32_t>(sym), {.ctrl = m.ctrl, .alt = alt, .shift = m.shift}));
    }
  }

  // One event may bring several characters, and each becomes its own key. No modifiers are
  // attached, since Shift is already part of the character; control characters are left out.
  void onText(const char* text) {
    if (pressHandled) return;
    for (char32_t c : Text::decode(text))
      if (c >= 32 && c != 127) push(Key::ofChar(c));
  }

  void onWheel(const SDL_MouseWheelEvent& event) {
    // A positive y means up, unless the system reports the direction as flipped, in which case the
    // sign is turned back. Purely horizontal scrolling has y = 0 and gives no key.
    int steps = event.direction == SDL_MOUSEWHEEL_FLIPPED ? -event.y : event.y;
    if (steps == 0) return;
    Key key = Key::of(steps > 0 ? KeyKind::WheelUp : KeyKind::WheelDown,
                      modifiersOf(static_cast<Uint16>(SDL_GetModState())));
    key.position = {event.mouseX / painter->cellWidth(), event.mouseY / painter->cellHeight()};
    // One key per step: y = -3 queues three WheelDown keys with the same position.
    for (int i = 0; i < std::abs(steps); ++i) push(key);
  }

  void onButton(const SDL_MouseButtonEvent& event) {
    Key key = Key::of(KeyKind::Click, modifiersOf(static_cast<Uint16>(SDL_GetModState())));
    // Window pixels to cells by integer division: with cells 10 pixels wide, x = 45 lies in column
    // 4. Any mouse button gives the same Click.
    key.position = {event.x / painter->cellWidth(), event.y / painter->cellHeight()};
    push(key);
  }

  void onResize() {
    int w = 0, h = 0;
    SDL_GetWindowSize(window, &w, &h);
    std::lock_guard lock(mutex);
    // Only whole cells count: 805 pixels at 10 per cell give 80 columns. The minimum of 1 keeps
    // the reported size from being empty in a tiny window.
    cells = {std::max(1, w / painter->cellWidth()), std::max(1, h / painter->cellHeight())};
    repaint = true;
  }

  void handle(const SDL_Event& e) {
    switch (e.type) {
      case SDL_KEYDOWN:
        onKeyDown(e.key);
        break;
      case SDL_TEXTINPUT:
        onText(e.text.text);
        break;
      case SDL_MOUSEWHEEL:
        onWheel(e.wheel);
        break;
      case SDL_MOUSEBUTTONDOWN:
        onButton(e.button);
        break;
      case SDL_WINDOWEVENT:
        if (e.window.event == SDL_WINDOWEVENT_CLOSE) {
          if (!closed && options.onClose) {
            closed = true;
            // No lock is held here, so the action may call restore() or destroy the terminal, both
            // of which take the mutex.
            options.onClose();
          }
        } else if (e.window.event == SDL_WINDOWEVENT_SIZE_CHANGED) {
          onResize();
        } else if (e.window.event == SDL_WINDOWEVENT_EXPOSED) {
          repaint = true;
        }
        break;
      default:
        break;
    }
  }

  /// Paints what changed since the last painting.
  void paint() {
    CellBuffer next;
    std::optional<Point> nextCursor;
    bool changed;
    {
      // Copies the shared state and releases the lock before painting, so draw() and readKey() do
      // not wait for the pixels. Several draw() calls since the last painting collapse into the
      // newest frame.
      std::lock_guard lock(mutex);
      changed = frameChanged;
      if (changed) next = frame;
      frameChanged = false;
      nextCursor = cursor;
    }
    if (!changed) next = shown;
    if (!changed && !repaint && nextCursor == shownCursor) return;
    SDL_Surface* surface = SDL_GetWindowSurface(window);
    if (surface == nullptr) return;
    // After an expose or a resize the window's pixels cannot be relied on, and frames of different
    // size cannot be compared cell by cell; both cases repaint everything.
    if (repaint || next.size() != shown.size()) {
      painter->paintAll(surface, next, nextCursor);
    } else {
      Size s = next.size();
      for (int y = 0; y < s.rows; ++y) {
        for (int x = 0; x < s.columns; ++x) {
          const Cell& cell = next.at(x, y);
          // A cell of width 0 is not painted by itself. Its changes are found through the cell to
          // its left, whose comparison takes in x + 1 when its width is not 1.
          if (cell.width == 0) continue;
          bool same = cell == shown.at(x, y) &&
                      (cell.width == 1 || next.at(x + 1, y) == shown.at(x + 1, y));
          // A cursor move changes no cell, so both the old and the new position are redone: going
          // from column 3 to 4 repaints cells 3 and 4.
          bool cursorMoved = nextCursor != shownCursor &&
                             (Point{x, y} == nextCursor || Point{x, y} == shownCursor);
          if (!same || cursorMoved)
            painter->paintCell(surface, next, x, y, nextCursor == Point{x, y});
        }
      }
    }
    SDL_UpdateWindowSurface(window);
    shown = std::move(next);
    shownCursor = nextCursor;
    repaint = false;
  }

  void run(std::promise<void>& started) {
    try {
      setUp();
    } catch (...) {
      // SDL is shut down before the promise is set, so the constructor throws only after the
      // failed attempt has been cleaned up.
      tearDown();
      started.set_exception(std::current_exception());
      return;
    }
    started.set_value();
    for (;;) {
      SDL_Event e;
      if (SDL_WaitEventTimeout(&e, idleWaitMillis)) {
        // Empties the whole queue before painting once, so a burst of events costs one painting.
        handle(e);
        while (SDL_PollEvent(&e)) handle(e);
      }
      {
        std::lock_guard lock(mutex);
        // Checked between handling and painting, so a stop request seen here ends the loop without
        // another frame.
        if (stopping) break;
      }
      paint();
    }
    tearDown();
  }

  std::thread thread;
};

DesktopTerminal::DesktopTerminal(Options options)
    : impl_(std::make_shared<Impl>(std::move(options))) {
  // The thread's lambda shares ownership of both the promise and the Impl, so they stay valid for
  // as long as the thread runs, even after this object is gone.
  auto started = std::make_shared<std::promise<void>>();
  std::future<void> ready = started->get_future();
  impl_->thread =
      Threads::start("Desktop terminal", [impl = impl_, started] { impl->run(*started); });
  try {
    ready.get();
  } catch (...) {
    // A constructor that throws gets no destructor call, and destroying a std::thread that is
    // still joinable would end the process.
    impl_->thread.join();
    throw;
  }
}

// Asks the thread to stop before waiting for it; joining from the event thread itself would be a
// deadlock, hence the detach below.
DesktopTerminal::~DesktopTerminal() {
  restore();
  if (!impl_->thread.joinable()) return;
  // Destroyed from its own event thread (a close action, say): the thread finishes alone.
  if (impl_->thread.get_id() == std::this_thread::get_id())
    impl_->thread.detach();
  else
    impl_->thread.join();
}

Size DesktopTerminal::size() {
  std::lock_guard lock(impl_->mutex);
  return impl_->cells;
}

void DesktopTerminal::draw(const CellBuffer& frame) {
  std::lock_guard lock(impl_->mutex);
  if (impl_->stopping) return;
  impl_->frame = frame;
  impl_->frameChanged = true;
  impl_->wake();
}

void DesktopTerminal::setCursor(std::optional<Point> position) {
  std::lock_guard lock(impl_->mutex);
  // An unchanged position needs no wake-up.
  if (impl_->cursor == position) return;
  impl_->cursor = position;
  impl_->wake();
}

// Never waits for input: an empty queue gives none at once. Keys come out in the order they were
// pushed.
std::optional<Key> DesktopTerminal::readKey() {
  std::lock_guard lock(impl_->mutex);
  if (impl_->keys.empty()) return std::nullopt;
  Key key = impl_->keys.front();
  impl_->keys.pop_front();
  return key;
}

// Only sets the flag and wakes the event thread, which closes the window itself, so this may
// return while the window is still open. A second call does nothing.
void DesktopTerminal::restore() {
  std::lock_guard lock(impl_->mutex);
  if (impl_->stopping) return;
  impl_->stopping = true;
  impl_->wake();
}

DesktopTerminal::Picture DesktopTerminal::paint(const CellBuffer& frame,
                                                std::optional<Point> cursor) {
  CellPainter painter;
  Size s = frame.size();
  // An empty frame still gets a picture of one cell, as the surface needs a size above zero.
  int width = std::max(1, s.columns) * painter.cellWidth();
  int height = std::max(1, s.rows) * painter.cellHeight();
  SurfacePtr surface(
      SDL_CreateRGBSurfaceWithFormat(0, width, height, 32, SDL_PIXELFORMAT_XRGB8888));
  if (!surface) throw IoError(std::string("Cannot paint the cells: ") + SDL_GetError());
  painter.paintAll(surface.get(), frame, cursor);
  Picture picture{width, height, {}};
  picture.pixels.reserve(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
  for (int y = 0; y < height; ++y) {
    // Rows are `pitch` bytes apart, which may be more than width * 4, so each row's start is
    // computed from it. The mask drops the unused top byte and leaves 0xRRGGBB.
    auto* row = reinterpret_cast<const std::uint32_t*>(
        static_cast<const std::uint8_t*>(surface->pixels) + y * surface->pitch);
    for (int x = 0; x < width; ++x) picture.pixels.push_back(row[x] & 0xFFFFFF);
  }
  return picture;
}

}  // namespace quorvel::tui
