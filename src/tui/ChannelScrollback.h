#pragma once
// The scrollback of the channel view: the day's messages word-wrapped into rows with a hanging
// indent (time, coloured nickname, then the text), kept scrolled by a count of rows up from
// the newest one, so that a view scrolled up stays on the same rows while new lines arrive.
// Scrolls with the arrows, Page Up/Down, Home, End and the wheel. Owned by its
// TerminalChannelView; every member is guarded by the component's lock, so the refresh
// thread, the input thread and the drawing may all use it.

#include <memory>
#include <string>
#include <vector>

#include "tui/toolkit/Component.h"

namespace quorvel {

class ChannelScrollback final : public tui::Component {
 public:
  /// One message: the time already formatted, the sender and the text (with line feeds).
  struct Entry {
    std::string time;
    std::string sender;
    std::string body;
    friend bool operator==(const Entry&, const Entry&) = default;
  };
  /// One screen row of an entry; `first` rows also carry the time and the nickname.
  struct Row {
    std::shared_ptr<const Entry> entry;
    std::string text;
    bool first = false;
    int indent = 0;
    friend bool operator==(const Row& a, const Row& b) {
      return *a.entry == *b.entry && a.text == b.text && a.first == b.first && a.indent == b.indent;
    }
  };
  using Entries = std::vector<std::shared_ptr<const Entry>>;

  /// `ownNick`: the bot's nickname, drawn bright white and bold.
  explicit ChannelScrollback(std::string ownNick = {});

  /// Replaces the entries; an equal list changes nothing. A view scrolled up keeps showing
  /// the same rows, one at the bottom follows the newest.
  void setEntries(const std::vector<Entry>& entries);
  int getScrollOffset() const;
  /// The columns and rows of the last drawing (80 by 20 before the first).
  tui::Size lastSize() const;

  /// The rows of the entries at a width of `width` columns.
  static std::vector<Row> wrap(const Entries& entries, int width);
  /// One line of text word-wrapped to `columns` (at least 1); an empty line gives one row.
  static std::vector<std::string> wrapLine(const std::u32string& line, int columns);

  bool focusable() const override { return true; }
  void draw(tui::Canvas& canvas, const tui::DrawContext& context) override;
  bool handleKey(const tui::Key& key) override;
  /// Marks the focus: the text cursor at the start of the lowest row shown.
  std::optional<tui::Point> cursorPosition() const override;

 protected:
  tui::Size naturalSize() const override { return {40, 10}; }

 private:
  int rowCountLocked() const;
  void clampScrollLocked();
  void scrollByLocked(int rows);
  void scrollToTopLocked();

  const std::string ownNick_;
  Entries entries_;       // guarded by mutex_; the entries themselves never change
  int scrollOffset_ = 0;  // guarded by mutex_
  int width_ = 80;        // guarded by mutex_
  int height_ = 20;       // guarded by mutex_
  int shownRows_ = 0;     // guarded by mutex_: rows the last drawing filled
};

}  // namespace quorvel
