#pragma once
// Paints cells of a cell buffer onto an SDL surface with a monospace font: the drawing half
// of the desktop terminal, also used to paint a buffer in memory. Owns its fonts and glyph
// cache; one thread at a time (the desktop terminal's event thread).

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>

#include "tui/toolkit/CellBuffer.h"

struct SDL_Surface;
struct _TTF_Font;

namespace quorvel::tui {

class CellPainter {
 public:
  /// Opens the fonts (TTF_Init included); throws IoError when they cannot be opened.
  CellPainter();
  ~CellPainter();
  CellPainter(const CellPainter&) = delete;
  CellPainter& operator=(const CellPainter&) = delete;

  /// Pixels of one cell.
  int cellWidth() const { return cellWidth_; }
  int cellHeight() const { return cellHeight_; }
  /// 0xRRGGBB of a terminal colour.
  static std::uint32_t rgb(Color color);

  /// Paints the cell at (x, y) of the frame (both halves of a double-width character from
  /// its left half), with the cursor bar when `cursor` is set. The box-drawing lines of the
  /// frames are drawn as lines through the cell, so they join with their neighbours.
  void paintCell(SDL_Surface* target, const CellBuffer& frame, int x, int y, bool cursor);
  /// Fills the target black and paints every cell.
  void paintAll(SDL_Surface* target, const CellBuffer& frame, std::optional<Point> cursor);

 private:
  SDL_Surface* glyph(char32_t c, bool bold);

  _TTF_Font* regular_ = nullptr;
  _TTF_Font* bold_ = nullptr;
  int cellWidth_ = 0;
  int cellHeight_ = 0;
  std::unordered_map<std::uint64_t, SDL_Surface*> glyphs_;  // white glyphs, tinted per cell
};

}  // namespace quorvel::tui
