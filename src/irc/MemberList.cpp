/*
 * Holds a channel's members in two trees that share the same constant Member objects: index_ finds
 * them by nickname under the case mapping, order_ keeps them by a growing place number. Every
 * change must reach both trees and size_. Bulk loads and mapping changes go through assign, which
 * rebuilds both from sorted input.
 */
#include "irc/MemberList.h"

#include <algorithm>

namespace quorvel::irc {

bool Member::hasMode(char mode) const {
  return std::any_of(modes.begin(), modes.end(),
                     [mode](const PrefixMode& m) { return m.mode == mode; });
}

// Relies on modes being ordered from highest to lowest; 0 means no prefix.
char Member::highestPrefix() const { return modes.empty() ? 0 : modes.front().prefix; }

// Compares as unsigned bytes to match the std::string order that assign sorts by. A common prefix
// puts the shorter name first: "Bob" against "bobby" gives -1.
int MemberList::ByName::compare(std::string_view a, std::string_view b) const {
  std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    auto x = static_cast<unsigned char>(foldCaseChar(mapping, a[i]));
    auto y = static_cast<unsigned char>(foldCaseChar(mapping, b[i]));
    if (x != y) return x < y ? -1 : 1;
  }
  return a.size() < b.size() ? -1 : a.size() > b.size() ? 1 : 0;
}

MemberList::MemberList(CaseMapping mapping) : index_(ByName{mapping}) {}

const Member* MemberList::find(std::string_view nickname) const {
  const Named* named = index_.find(nickname);
  return named ? named->member.get() : nullptr;
}

bool MemberList::add(Member member) {
  if (index_.find(std::string_view(member.nickname))) return false;
  auto shared = std::make_shared<const Member>(std::move(member));
  std::uint64_t place = nextPlace_++;
  order_.insert(Placed{place, shared});
  index_.insert(Named{std::move(shared), place});
  ++size_;
  return true;
}

bool MemberList::remove(std::string_view nickname) {
  const Named* named = index_.find(nickname);
  if (!named) return false;
  // Copied out because named points into the index entry erased below.
  std::uint64_t place = named->place;
  order_.erase(place);
  index_.erase(nickname);
  --size_;
  return true;
}

// The member keeps its place. "bob" to "Bob" folds alike and is replaced where it stands; a
// different name moves the index entry and evicts any other member holding that name.
void MemberList::put(const std::string& nickname, std::uint64_t place, Member changed) {
  auto shared = std::make_shared<const Member>(std::move(changed));
  if (index_.less().compare(nickname, shared->nickname) == 0) {
    index_.replace(std::string_view(nickname), Named{shared, place});
  } else {
    index_.erase(std::string_view(nickname));
    if (const Named* other = index_.find(std::string_view(shared->nickname))) {
      order_.erase(other->place);
      index_.erase(std::string_view(shared->nickname));
      --size_;
    }
    index_.insert(Named{shared, place});
  }
  order_.replace(place, Placed{place, std::move(shared)});
}

void MemberList::assign(std::vector<Member> members) {
  // Sorted by folded nickname once, with the folding done once per member.
  const CaseMapping mapping = caseMapping();
  std::vector<std::pair<std::string, std::size_t>> keys;
  keys.reserve(members.size());
  for (std::size_t i = 0; i < members.size(); ++i)
    keys.emplace_back(foldCase(mapping, members[i].nickname), i);
  std::sort(keys.begin(), keys.end());
  // Equal keys are sorted by position, so the first survives: "Bob", "ann", "bob" keeps the first
  // two.
  keys.erase(std::unique(keys.begin(), keys.end(),
                         [](const auto& a, const auto& b) { return a.first == b.first; }),
             keys.end());
  const std::uint64_t first = nextPlace_;
  // Dropped duplicates leave gaps, which are harmless since only the order of places counts.
  nextPlace_ += members.size();
  std::vector<MemberPtr> kept(members.size());
  std::vector<Named> named;
  named.reserve(keys.size());
  for (const auto& [key, i] : keys) {
    kept[i] = std::make_shared<const Member>(std::move(members[i]));
    named.push_back(Named{kept[i], first + i});
  }
  // The members kept, in their order.
  std::vector<Placed> placed;
  placed.reserve(named.size());
  for (std::size_t i = 0; i < kept.size(); ++i)
    if (kept[i]) placed.push_back(Placed{first + i, std::move(kept[i])});
  size_ = named.size();
  index_.assignSorted(std::move(named));
  order_.assignSorted(std::move(placed));
}

void MemberList::setCaseMapping(CaseMapping mapping) {
  if (mapping == caseMapping()) return;
  std::vector<Member> members;
  members.reserve(size_);
  for (const Member& m : *this) members.push_back(m);
  // Must precede assign, which folds by the current mapping. Names that become equal under it
  // collapse to the earliest member.
  index_ = PersistentTreap<Named, ByName>(ByName{mapping});
  assign(std::move(members));
}

std::vector<std::string> MemberList::nicknames() const {
  std::vector<std::string> out;
  out.reserve(size_);
  for (const Member& m : *this) out.push_back(m.nickname);
  return out;
}

}  // namespace quorvel::irc
