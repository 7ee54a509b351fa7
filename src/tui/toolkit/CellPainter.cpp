/*
 * Paints character cells onto an SDL surface. The constructor opens a regular and a bold font and
 * takes the cell size from the regular one, and paintAll clears the surface and hands the cells to
 * paintCell. That fills the background, adds either rectangles for a box-drawing character or a
 * tinted glyph, and puts the cursor bar on top. Glyphs are rendered once in white and cached by
 * character and weight, so a new colour needs no new rendering.
 */
#include "tui/toolkit/CellPainter.h"

#include <SDL.h>
#include <SDL_ttf.h>

#include <algorithm>
#include <array>
#include <mutex>

#include "util/Errors.h"

namespace quorvel::tui {
namespace {

// Debian's fonts-dejavu-core.
constexpr const char* regularFontPath = "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf";
constexpr const char* boldFontPath = "/usr/share/fonts/truetype/dejavu/DejaVuSansMono-Bold.ttf";
constexpr int fontPixels = 16;
constexpr int cursorPixels = 2;

// SDL_ttf shares one FreeType library between its fonts: opening and closing fonts (and
// TTF_Init/TTF_Quit) must not run on two threads at once. Rendering with a font is per font.
std::mutex& fontLibraryMutex() {
  // Built on first use, which C++ makes safe between threads, and shared by the painters of the
  // process.
  static std::mutex mutex;
  return mutex;
}

Uint32 mapped(SDL_Surface* target, std::uint32_t rgb) {
  // The casts keep only the low byte, so the shifts need no masks: 0xcd00ee gives red 0xcd, green
  // 0x00 and blue 0xee.
  return SDL_MapRGB(target->format, static_cast<Uint8>(rgb >> 16), static_cast<Uint8>(rgb >> 8),
                    static_cast<Uint8>(rgb));
}

/// The arms of a box-drawing character that reach the cell's edges, or none for a character
/// the font draws. Lines drawn as rectangles join across cells, which font glyphs do not.
struct BoxArms {
  // boxArms fills these by position, so their order must not change.
  bool left, right, up, down, heavy;
};

std::optional<BoxArms> boxArms(char32_t c) {
  switch (c) {
    case U'─':
      return BoxArms{true, true, false, false, false};
    case U'━':
      return BoxArms{true, true, false, false, true};
    case U'│':
      return BoxArms{false, false, true, true, false};
    case U'┃':
      return BoxArms{false, false, true, true, true};
    case U'┌':
    case U'╭':
      return BoxArms{false, true, false, true, false};
    case U'┐':
    case U'╮':
      return BoxArms{true, false, false, true, false};
    case U'└':
    case U'╰':
      return BoxArms{false, true, true, false, false};
    case U'┘':
    case U'╯':
      return BoxArms{true, false, true, false, false};
    case U'├':
      return BoxArms{false, true, true, true, false};
    case U'┤':
      return BoxArms{true, false, true, true, false};
    case U'┬':
      return BoxArms{true, true, false, true, false};
    case U'┴':
      return BoxArms{true, true, true, false, false};
    case U'┼':
      return BoxArms{true, true, true, true, false};
    default:
      return std::nullopt;
  }
}

}  // namespace

CellPainter::CellPainter() {
  std::lock_guard lock(fontLibraryMutex());
  // TTF_Init is counted, so each success needs one TTF_Quit: here when a font fails to open,
  // otherwise in the destructor.
  if (TTF_Init() != 0)
    throw IoError(std::string("Cannot start the font renderer: ") + TTF_GetError());
  regular_ = TTF_OpenFont(regularFontPath, fontPixels);
  bold_ = TTF_OpenFont(boldFontPath, fontPixels);
  if (regular_ == nullptr || bold_ == nullptr) {
    // Copied before the clean-up, since later library calls may replace the error text.
    std::string why = TTF_GetError();
    if (regular_) TTF_CloseFont(regular_);
    if (bold_) TTF_CloseFont(bold_);
    TTF_Quit();
    throw IoError(std::string("Cannot open the font ") + regularFontPath + ": " + why);
  }
  int advance = 0;
  // In a monospace font the advance of one glyph serves for all. The lower bound of 1 keeps the
  // cell size from ever being zero.
  TTF_GlyphMetrics32(regular_, U'M', nullptr, nullptr, nullptr, nullptr, &advance);
  cellWidth_ = std::max(1, advance);
  cellHeight_ = std::max(1, TTF_FontHeight(regular_));
}

CellPainter::~CellPainter() {
  // The cache may hold null for glyphs that failed to render; SDL_FreeSurface ignores null.
  for (auto& [key, surface] : glyphs_) SDL_FreeSurface(surface);
  std::lock_guard lock(fontLibraryMutex());
  TTF_CloseFont(regular_);
  TTF_CloseFont(bold_);
  TTF_Quit();
}

std::uint32_t CellPainter::rgb(Color color) {
  static constexpr std::array<std::uint32_t, 16> palette{
      0x000000, 0xcd0000, 0x00cd00, 0xcdcd00, 0x0000ee, 0xcd00cd, 0x00cdcd, 0xe5e5e5,
      0x7f7f7f, 0xff0000, 0x00ff00, 0xffff00, 0x5c5cff, 0xff00ff, 0x00ffff, 0xffffff};
  // The mask keeps the index within the 16 entries whatever value the enum holds.
  return palette[static_cast<std::size_t>(color) & 15];
}

SDL_Surface* CellPainter::glyph(char32_t c, bool bold) {
  // Bit 32 lies above any char32_t, so the weights never collide: a regular A is 0x41, a bold one
  // 0x100000041.
  std::uint64_t key = static_cast<std::uint64_t>(c) | (bold ? 1ULL << 32 : 0);
  if (auto found = glyphs_.find(key); found != glyphs_.end()) return found->second;
  TTF_Font* font = bold ? bold_ : regular_;
  // A character the font lacks shows as a question mark, never as nothing.
  if (c > 0x10FFFF || !TTF_GlyphIsProvided32(font, static_cast<Uint32>(c))) c = U'?';
  SDL_Surface* surface =
      TTF_RenderGlyph32_Blended(font, static_cast<Uint32>(c), {255, 255, 255, 255});
  if (surface) SDL_SetSurfaceBlendMode(surface, SDL_BLENDMODE_BLEND);
  // Stored under the character asked for, even when a question mark replaced it, so the font is
  // searched once. A null result is stored too and not tried again.
  glyphs_.emplace(key, surface);
  return surface;
}

void CellPainter::paintCell(SDL_Surface* target, const CellBuffer& frame, int x, int y,
                            bool cursor) {
  // Painting starts from the left half because that cell carries the character and its style.
  if (frame.at(x, y).width == 0 && x > 0) --x;  // the right half of a double-width character
  const Cell& cell = frame.at(x, y);
  SDL_Rect area{x * cellWidth_, y * cellHeight_, cellWidth_ * std::max(1, cell.width), cellHeight_};
  SDL_FillRect(target, &area, mapped(target, rgb(cell.style.background)));
  std::uint32_t fg = rgb(cell.style.foreground);
  if (auto arms = boxArms(cell.character)) {
    // With a cell 10 pixels wide, a light line is 10 / 8 = 1 pixel thick and a heavy one 10 / 4 =
    // 2. The light vertical line then starts (10 - 1) / 2 = 4 pixels into the cell.
    const int thick = std::max(1, cellWidth_ / (arms->heavy ? 4 : 8));
    const int cx = area.x + (cellWidth_ - thick) / 2;
    const int cy = area.y + (cellHeight_ - thick) / 2;
    const Uint32 colour = mapped(target, fg);
    auto line = [&](int x0, int y0, int x1, int y1) {
      SDL_Rect r{x0, y0, x1 - x0, y1 - y0};
      SDL_FillRect(target, &r, colour);
    };
    // Each arm runs from the cell's edge through the whole centre square, so two arms of a corner
    // overlap there and leave no notch.
    if (arms->left) line(area.x, cy, cx + thick, cy + thick);
    if (arms->right) line(cx, cy, area.x + cellWidth_, cy + thick);
    if (arms->up) line(cx, area.y, cx + thick, cy + thick);
    if (arms->down) line(cx, cy, cx + thick, area.y + cellHeight_);
  } else if (cell.character != U' ') {
    if (SDL_Surface* g = glyph(cell.character, cell.style.bold)) {
      // The tint is state of the cached surface, which cells of other colours share, so it is set
      // before each blit.
      SDL_SetSurfaceColorMod(g, static_cast<Uint8>(fg >> 16), static_cast<Uint8>(fg >> 8),
                             static_cast<Uint8>(fg));
      // Clipping keeps a glyph larger than its cell from spilling into neighbours that may not be
      // repainted.
      SDL_SetClipRect(target, &area);
      SDL_Rect at{area.x, area.y, 0, 0};
      SDL_BlitSurface(g, nullptr, target, &at);
      SDL_SetClipRect(target, nullptr);
    }
  }
  if (cursor) {
    SDL_Rect bar{area.x, area.y + cellHeight_ - cursorPixels, cellWidth_, cursorPixels};
    SDL_FillRect(target, &bar, mapped(target, fg));
  }
}

void CellPainter::paintAll(SDL_Surface* target, const CellBuffer& frame,
                           std::optional<Point> cursor) {
  SDL_FillRect(target, nullptr, mapped(target, 0));
  Size s = frame.size();
  for (int y = 0; y < s.rows; ++y)
    for (int x = 0; x < s.columns; ++x)
      if (frame.at(x, y).width != 0) paintCell(target, frame, x, y, cursor == Point{x, y});
}

}  // namespace quorvel::tui
