/*
 * Checks MemberList, an ordered list of channel members that is searched by nickname under a case
 * mapping. Single tests cover lookup, copies, duplicate names and a change of mapping on small
 * lists. The last test applies the same random changes to a MemberList and to Reference, a simple
 * model, and compares contents, size and lookups after each step; copies taken on the way are
 * checked at the end of each round.
 */
#include <gtest/gtest.h>

#include <random>

#include "irc/MemberList.h"

using namespace quorvel::irc;

namespace {

/// The member list as a plain vector searched from the front: what the list must behave like.
struct Reference {
  CaseMapping mapping = CaseMapping::Rfc1459;
  std::vector<Member> members;

  bool equal(std::string_view a, std::string_view b) const {
    return a.size() == b.size() && foldCase(mapping, a) == foldCase(mapping, b);
  }
  Member* find(std::string_view nick) {
    for (auto& m : members)
      if (equal(m.nickname, nick)) return &m;
    return nullptr;
  }
  bool add(const Member& m) {
    if (find(m.nickname)) return false;
    members.push_back(m);
    return true;
  }
  bool remove(std::string_view nick) {
    return std::erase_if(members, [&](const Member& m) { return equal(m.nickname, nick); }) > 0;
  }
  bool rename(std::string_view from, const std::string& to) {
    Member* m = find(from);
    if (!m) return false;
    // The name is copied because erase_if shifts the vector and m may then point at another
    // member. A different member that holds the new name is dropped, while a change of case only,
    // ann to ANN, leaves the member itself in place.
    std::string old = m->nickname;
    std::erase_if(
        members, [&](const Member& x) { return equal(x.nickname, to) && !equal(x.nickname, old); });
    find(old)->nickname = to;
    return true;
  }
  void assign(const std::vector<Member>& batch) {
    members.clear();
    for (const auto& m : batch) add(m);
  }
};

std::vector<Member> listed(const MemberList& list) { return {list.begin(), list.end()}; }

Member named(std::string nick, std::string host = "") {
  return Member{std::move(nick), "u", std::move(host), {}};
}

}  // namespace

TEST(MemberList, FindsByTheCaseMappingAndKeepsTheOrderLearnt) {
  struct Case {
    CaseMapping mapping;
    const char* stored;
    const char* asked;
    bool found;
  };
  // StrictRfc1459 differs from Rfc1459 in keeping ~ and ^ apart. The last row holds a capital and
  // a small accented e in UTF-8: bytes outside ASCII are not folded, so these are different names.
  const Case cases[] = {
      {CaseMapping::Rfc1459, "Nick[a]", "nICK{A}", true},
      {CaseMapping::Rfc1459, "back\\slash", "BACK|SLASH", true},
      {CaseMapping::Rfc1459, "tilde~", "TILDE^", true},
      {CaseMapping::StrictRfc1459, "tilde~", "tilde^", false},
      {CaseMapping::StrictRfc1459, "x[y]", "X{Y}", true},
      {CaseMapping::Ascii, "x[y]", "x{y}", false},
      {CaseMapping::Ascii, "Ann", "aNN", true},
      {CaseMapping::Rfc1459, "ann", "anne", false},
      {CaseMapping::Rfc1459, "anne", "ann", false},
      {CaseMapping::Rfc1459, "\xc3\x89ve", "\xc3\xa9ve", false},
  };
  for (const auto& c : cases) {
    MemberList list(c.mapping);
    list.add(named("first"));
    list.add(named(c.stored));
    list.add(named("last"));
    const Member* m = list.find(c.asked);
    EXPECT_EQ(m != nullptr, c.found) << c.stored << " / " << c.asked;
    if (m) {
      EXPECT_EQ(m->nickname, c.stored);
    }
    EXPECT_EQ(list.nicknames(), (std::vector<std::string>{"first", c.stored, "last"}));
  }
}

TEST(MemberList, CopiesStayAsTheyWereWhileTheOriginalChanges) {
  MemberList live;
  for (int i = 0; i < 50; ++i) live.add(named("n" + std::to_string(i)));
  MemberList before = live;
  live.remove("n10");
  live.update("N20", [](Member& m) { m.modes.push_back({'o', '@'}); });
  live.update("n30", [](Member& m) { m.nickname = "renamed"; });
  live.add(named("n50"));
  EXPECT_EQ(before.size(), 50u);
  ASSERT_TRUE(before.find("n10"));
  EXPECT_TRUE(before.find("n20")->modes.empty());
  EXPECT_TRUE(before.find("n30"));
  EXPECT_FALSE(before.find("renamed"));
  EXPECT_FALSE(before.find("n50"));
  EXPECT_EQ(live.size(), 50u);
  EXPECT_EQ(live.find("n20")->highestPrefix(), '@');
  auto nicks = live.nicknames();
  EXPECT_EQ(nicks[29], "renamed");  // in the renamed member's place (n10 is gone)
  EXPECT_EQ(nicks.back(), "n50");
}

TEST(MemberList, NamesBatchesKeepTheFirstOfANicknameListedTwice) {
  MemberList list;
  list.add(named("old"));
  // B is the same nickname as b, so the second entry is dropped; the host 1 shows which of the two
  // stayed. The member old goes too, since assign replaces the whole list.
  list.assign({named("b", "1"), named("a"), named("B", "2"), named("c")});
  EXPECT_EQ(list.nicknames(), (std::vector<std::string>{"b", "a", "c"}));
  EXPECT_EQ(list.find("b")->host, "1");
  EXPECT_FALSE(list.find("old"));
  EXPECT_EQ(list.size(), 3u);
  list.assign({});
  EXPECT_TRUE(list.empty());
  EXPECT_EQ(list.begin(), list.end());
}

TEST(MemberList, ACaseMappingChangeFindsByTheNewRules) {
  MemberList list(CaseMapping::Ascii);
  list.add(named("a[1]"));
  list.add(named("a{1}"));
  list.add(named("z"));
  list.setCaseMapping(CaseMapping::Rfc1459);
  // The two became one nickname: the first stays.
  EXPECT_EQ(list.nicknames(), (std::vector<std::string>{"a[1]", "z"}));
  EXPECT_EQ(list.find("A{1}")->nickname, "a[1]");
  list.setCaseMapping(CaseMapping::Ascii);
  // The merge is not undone: a{1} was dropped above, and under ASCII the name no longer matches
  // a[1].
  EXPECT_FALSE(list.find("a{1}"));
}

// Random changes of a list in many small steps, compared with the reference after each,
// including the copies taken along the way.
TEST(MemberList, RandomChangesBehaveLikeAPlainList) {
  std::mt19937 random(7);
  // Names such as ann and ANN, b[o]b and B{O}B or y~ and Y^ are equal under Rfc1459, so the steps
  // often meet duplicates and renames onto a taken name.
  const char* names[] = {"ann",  "ANN", "bob", "b[o]b", "B{O}B", "carol",
                         "dave", "eve", "x",   "y~",    "Y^",    "zed"};
  auto pick = [&] {
    return std::string(names[random() % std::size(names)]) +
           (random() % 3 ? "" : std::to_string(random() % 20));
  };
  for (int round = 0; round < 20; ++round) {
    MemberList list;
    Reference ref;
    std::vector<std::pair<MemberList, std::vector<Member>>> copies;
    for (int step = 0; step < 400; ++step) {
      std::string nick = pick();
      switch (random() % 6) {
        case 0:
        case 1:
          // The step number goes in as the host, so a duplicate that wrongly replaced the first
          // entry would show in the comparison.
          ASSERT_EQ(list.add(named(nick, std::to_string(step))),
                    ref.add(named(nick, std::to_string(step))));
          break;
        case 2:
          ASSERT_EQ(list.remove(nick), ref.remove(nick));
          break;
        case 3: {
          std::string to = pick();
          // The nickname is changed inside the callback, so update has to notice it, find the
          // member under the new name from then on and drop another one that held it.
          ASSERT_EQ(list.update(nick, [&](Member& m) { m.nickname = to; }), ref.rename(nick, to));
          break;
        }
        case 4: {
          // Asked before either list changes, as update must return false for an unknown nickname.
          bool expected = ref.find(nick) != nullptr;
          if (expected) ref.find(nick)->modes.push_back({'v', '+'});
          ASSERT_EQ(list.update(nick, [](Member& m) { m.modes.push_back({'v', '+'}); }), expected);
          break;
        }
        default:
          // Only a step that draws this case and is a multiple of 50 replaces the whole list; a
          // copy is taken either way.
          if (step % 50 == 0) {
            std::vector<Member> batch;
            for (int i = 0; i < 8; ++i) batch.push_back(named(pick(), std::to_string(i)));
            list.assign(batch);
            ref.assign(batch);
          }
          copies.emplace_back(list, ref.members);
          break;
      }
      ASSERT_EQ(listed(list), ref.members) << "round " << round << " step " << step;
      ASSERT_EQ(list.size(), ref.members.size());
      for (const char* n : names) {
        const Member* m = list.find(n);
        const Member* expected = ref.find(n);
        ASSERT_EQ(m != nullptr, expected != nullptr) << n;
        if (m) {
          ASSERT_EQ(*m, *expected);
        }
      }
    }
    // By now the list has usually changed since a copy was taken, so a change that reached the
    // copy would show here.
    for (const auto& [copy, members] : copies) ASSERT_EQ(listed(copy), members);
  }
}
