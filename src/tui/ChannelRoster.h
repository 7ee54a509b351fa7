#pragma once
// The roster column of the channel view: a red line on its left, then one member a row, the
// first character of the member's prefix in bold and the nickname cut to the column. It does
// not scroll: members beyond its height are not shown. Not focusable. Owned by its
// TerminalChannelView; any thread may replace the members, the next redraw shows them.

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "tui/toolkit/Component.h"

namespace quorvel {

class ChannelRoster final : public tui::Component {
 public:
  /// (prefix, nickname), in the order shown.
  using Nick = std::pair<std::string, std::string>;
  using Nicks = std::vector<Nick>;

  ChannelRoster();
  /// Replaces the members as a whole and asks for a redraw.
  void setNicks(Nicks nicks);
  std::shared_ptr<const Nicks> nicks() const;

  void draw(tui::Canvas& canvas, const tui::DrawContext& context) override;

 protected:
  /// The widest prefix and nickname plus two, between 10 and 22 columns, by one row.
  tui::Size naturalSize() const override;

 private:
  std::shared_ptr<const Nicks> nicks_;  // guarded by mutex_; never changed in place
};

}  // namespace quorvel
