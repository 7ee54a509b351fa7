#pragma once
// The members of a channel in the order the client learnt them, found by nickname under the
// list's case mapping. A value whose copies share their parts: a copy costs O(1); finding,
// adding, removing or changing one member costs O(log n) and leaves other copies as they
// were, so snapshots of a big channel cost no more than those of a small one. Copies may be
// read on any thread; one object must not be changed while another thread reads it.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "irc/ISupport.h"
#include "irc/PersistentTreap.h"

namespace quorvel::irc {

/// One member of a channel; `modes` is ordered by rank, highest first ('o' before 'v').
struct Member {
  std::string nickname;
  std::string user;  // empty until the server showed it
  std::string host;
  std::vector<PrefixMode> modes;

  bool hasMode(char mode) const;
  /// The prefix character of the highest-ranking mode, or 0 without any.
  char highestPrefix() const;
  bool operator==(const Member&) const = default;
};

class MemberList {
  using MemberPtr = std::shared_ptr<const Member>;
  /// A member at its place in the order.
  struct Placed {
    std::uint64_t place;
    MemberPtr member;
  };
  struct ByPlace {
    bool operator()(const Placed& a, const Placed& b) const { return a.place < b.place; }
    bool operator()(const Placed& a, std::uint64_t b) const { return a.place < b; }
    bool operator()(std::uint64_t a, const Placed& b) const { return a < b.place; }
  };
  /// A member under its folded nickname.
  struct Named {
    MemberPtr member;
    std::uint64_t place;
  };
  struct ByName {
    CaseMapping mapping;
    int compare(std::string_view a, std::string_view b) const;
    bool operator()(const Named& a, const Named& b) const {
      return compare(a.member->nickname, b.member->nickname) < 0;
    }
    bool operator()(const Named& a, std::string_view b) const {
      return compare(a.member->nickname, b) < 0;
    }
    bool operator()(std::string_view a, const Named& b) const {
      return compare(a, b.member->nickname) < 0;
    }
  };
  using Order = PersistentTreap<Placed, ByPlace>;

 public:
  explicit MemberList(CaseMapping mapping = CaseMapping::Rfc1459);

  std::size_t size() const noexcept { return size_; }
  bool empty() const noexcept { return size_ == 0; }
  CaseMapping caseMapping() const noexcept { return index_.less().mapping; }

  /// Walks the members in their order.
  class const_iterator {
   public:
    using value_type = Member;
    using difference_type = std::ptrdiff_t;
    using reference = const Member&;
    using pointer = const Member*;
    using iterator_category = std::forward_iterator_tag;
    const_iterator() = default;
    reference operator*() const { return *at_->member; }
    pointer operator->() const { return at_->member.get(); }
    const_iterator& operator++() {
      ++at_;
      return *this;
    }
    const_iterator operator++(int) {
      const_iterator before = *this;
      ++at_;
      return before;
    }
    bool operator==(const const_iterator& o) const { return at_ == o.at_; }

   private:
    friend class MemberList;
    explicit const_iterator(Order::const_iterator at) : at_(std::move(at)) {}
    Order::const_iterator at_;
  };
  const_iterator begin() const { return const_iterator(order_.begin()); }
  const_iterator end() const { return const_iterator(order_.end()); }

  /// The member of that nickname compared the IRC way, or nullptr.
  const Member* find(std::string_view nickname) const;
  /// Adds the member last; false (and nothing changed) when its nickname is there already.
  bool add(Member member);
  /// Removes the member of that nickname; false when there is none.
  bool remove(std::string_view nickname);
  /// Replaces the member of that nickname, in its place, by what `change` makes of a copy;
  /// false when there is none. A new nickname that another member holds removes that one.
  template <typename F>
  bool update(std::string_view nickname, F&& change) {
    const Named* named = index_.find(nickname);
    if (!named) return false;
    Member changed = *named->member;
    std::uint64_t place = named->place;
    change(changed);
    put(std::string(nickname), place, std::move(changed));  // a copy: the node may go
    return true;
  }
  /// Replaces every member by these, in their order; of a nickname listed twice only the
  /// first entry is kept.
  void assign(std::vector<Member> members);
  /// Compares nicknames by another mapping from now on; of members whose nicknames become
  /// equal, the first is kept.
  void setCaseMapping(CaseMapping mapping);
  /// The nicknames in order (a copy).
  std::vector<std::string> nicknames() const;

 private:
  void put(const std::string& nickname, std::uint64_t place, Member changed);

  Order order_;
  PersistentTreap<Named, ByName> index_;
  std::size_t size_ = 0;
  std::uint64_t nextPlace_ = 0;
};

}  // namespace quorvel::irc
