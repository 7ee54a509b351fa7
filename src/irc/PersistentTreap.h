#pragma once
// An ordered set of values whose copies share their nodes: copying costs O(1), and insert,
// erase and replace cost O(log n) expected, copying only the nodes on one path and leaving
// every other copy as it was. Nodes never change once built, so any number of threads may
// read copies; one object must not be changed while another thread reads that same object.
// `Less` orders two values and a value and a key (a heterogeneous comparison); priorities
// are random, so no choice of values can unbalance the tree.

#include <atomic>
#include <cstdint>
#include <memory>
#include <random>
#include <utility>
#include <vector>

namespace quorvel::irc {

template <typename T, typename Less>
class PersistentTreap {
  struct Node;
  using Ptr = std::shared_ptr<const Node>;
  struct Node {
    T value;
    std::uint64_t priority;
    Ptr left, right;
  };

 public:
  explicit PersistentTreap(Less less = Less()) : less_(std::move(less)) {}

  const Less& less() const noexcept { return less_; }

  template <typename K>
  const T* find(const K& key) const {
    const Node* n = root_.get();
    while (n) {
      if (less_(key, n->value))
        n = n->left.get();
      else if (less_(n->value, key))
        n = n->right.get();
      else
        return &n->value;
    }
    return nullptr;
  }

  /// Adds a value that no value equals.
  void insert(T value) {
    root_ = insert(root_, std::make_shared<Node>(Node{std::move(value), nextPriority(), {}, {}}));
  }

  /// Removes the value equal to key; false when there is none.
  template <typename K>
  bool erase(const K& key) {
    bool found = false;
    root_ = erase(root_, key, found);
    return found;
  }

  /// Puts value in the place of the value equal to key (they must order alike); false when
  /// there is none.
  template <typename K>
  bool replace(const K& key, T value) {
    bool found = false;
    root_ = replace(root_, key, value, found);
    return found;
  }

  /// Replaces everything by values, which are in order and distinct: linear time.
  void assignSorted(std::vector<T> values) {
    std::vector<std::shared_ptr<Node>> spine;  // the right spine of the tree built so far
    for (T& v : values) {
      auto node = std::make_shared<Node>(Node{std::move(v), nextPriority(), {}, {}});
      std::shared_ptr<Node> last;
      while (!spine.empty() && spine.back()->priority < node->priority) {
        last = std::move(spine.back());
        spine.pop_back();
      }
      node->left = std::move(last);
      if (!spine.empty()) spine.back()->right = node;
      spine.push_back(std::move(node));
    }
    root_ = spine.empty() ? nullptr : std::move(spine.front());
  }

  void clear() noexcept { root_.reset(); }

  /// Walks the values in order.
  class const_iterator {
   public:
    using value_type = T;
    using difference_type = std::ptrdiff_t;
    using reference = const T&;
    using pointer = const T*;
    using iterator_category = std::forward_iterator_tag;

    const_iterator() = default;
    reference operator*() const { return path_.back()->value; }
    pointer operator->() const { return &path_.back()->value; }
    const_iterator& operator++() {
      const Node* n = path_.back();
      if (n->right) {
        descend(n->right.get());
        return *this;
      }
      path_.pop_back();
      while (!path_.empty() && path_.back()->right.get() == n) {
        n = path_.back();
        path_.pop_back();
      }
      return *this;
    }
    const_iterator operator++(int) {
      const_iterator before = *this;
      ++*this;
      return before;
    }
    bool operator==(const const_iterator& o) const {
      return path_.empty() ? o.path_.empty() : !o.path_.empty() && path_.back() == o.path_.back();
    }

   private:
    friend class PersistentTreap;
    explicit const_iterator(const Node* root) { descend(root); }
    void descend(const Node* n) {
      for (; n; n = n->left.get()) path_.push_back(n);
    }
    std::vector<const Node*> path_;  // from the root to the current node
  };
  const_iterator begin() const { return const_iterator(root_.get()); }
  const_iterator end() const { return const_iterator(); }

 private:
  static std::uint64_t nextPriority() {
    static std::atomic<std::uint64_t> counter{std::random_device{}()};
    std::uint64_t z = counter.fetch_add(0x9E3779B97F4A7C15ULL, std::memory_order_relaxed);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
  }
  static Ptr with(const Node& n, Ptr left, Ptr right) {
    return std::make_shared<Node>(Node{n.value, n.priority, std::move(left), std::move(right)});
  }

  /// The values of t below and above the node's value (which t does not hold).
  std::pair<Ptr, Ptr> split(const Ptr& t, const T& value) const {
    if (!t) return {};
    if (less_(t->value, value)) {
      auto [l, r] = split(t->right, value);
      return {with(*t, t->left, std::move(l)), std::move(r)};
    }
    auto [l, r] = split(t->left, value);
    return {std::move(l), with(*t, std::move(r), t->right)};
  }
  Ptr insert(const Ptr& t, std::shared_ptr<Node> node) const {
    if (!t) return node;
    if (node->priority > t->priority) {
      auto [l, r] = split(t, node->value);
      node->left = std::move(l);
      node->right = std::move(r);
      return node;
    }
    if (less_(node->value, t->value)) return with(*t, insert(t->left, std::move(node)), t->right);
    return with(*t, t->left, insert(t->right, std::move(node)));
  }
  /// Joins two trees, every value of a below every value of b.
  static Ptr merge(const Ptr& a, const Ptr& b) {
    if (!a) return b;
    if (!b) return a;
    if (a->priority > b->priority) return with(*a, a->left, merge(a->right, b));
    return with(*b, merge(a, b->left), b->right);
  }
  template <typename K>
  Ptr erase(const Ptr& t, const K& key, bool& found) const {
    if (!t) return t;
    if (less_(key, t->value)) {
      Ptr left = erase(t->left, key, found);
      return found ? with(*t, std::move(left), t->right) : t;
    }
    if (less_(t->value, key)) {
      Ptr right = erase(t->right, key, found);
      return found ? with(*t, t->left, std::move(right)) : t;
    }
    found = true;
    return merge(t->left, t->right);
  }
  template <typename K>
  Ptr replace(const Ptr& t, const K& key, T& value, bool& found) const {
    if (!t) return t;
    if (less_(key, t->value)) {
      Ptr left = replace(t->left, key, value, found);
      return found ? with(*t, std::move(left), t->right) : t;
    }
    if (less_(t->value, key)) {
      Ptr right = replace(t->right, key, value, found);
      return found ? with(*t, t->left, std::move(right)) : t;
    }
    found = true;
    return std::make_shared<Node>(Node{std::move(value), t->priority, t->left, t->right});
  }

  Less less_;
  Ptr root_;
};

}  // namespace quorvel::irc
