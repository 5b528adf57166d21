#pragma once
// The stat cache in memory: one StatCacheEntry per workspace-relative path,
// sorted by path (bytes). A workspace holds a row for nearly every tracked
// file, so the rows are flat: the paths in one text arena, the entries in one
// array beside their path slots, about 96 bytes and the path's own bytes per
// row where a tree map spends a node and a string on each.
//
// It reads like a map: find, lower_bound, at, contains, count, operator[],
// iteration in path order (each item a path view and a reference to its
// entry) and equality. Loaders append in path order in constant time;
// operator[] inserts elsewhere in linear time.

#include <compare>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vesk-client/workspace/state.hpp"

namespace vesk_client::workspace {

class StatCacheRows {
 public:
  using key_type = std::string;
  using mapped_type = StatCacheEntry;
  using size_type = std::size_t;

  // What iteration yields: the path and the entry it maps to.
  struct Row {
    std::string_view first;
    const StatCacheEntry& second;
  };
  using value_type = Row;

  class const_iterator {
   public:
    using iterator_category = std::random_access_iterator_tag;
    using value_type = Row;
    using difference_type = std::ptrdiff_t;
    using reference = Row;
    struct pointer {
      Row row;
      const Row* operator->() const { return &row; }
    };

    const_iterator() = default;
    Row operator*() const { return owner_->row_at(at_); }
    pointer operator->() const { return pointer{owner_->row_at(at_)}; }
    Row operator[](difference_type n) const { return owner_->row_at(at_ + static_cast<std::size_t>(n)); }
    const_iterator& operator++() {
      ++at_;
      return *this;
    }
    const_iterator operator++(int) {
      auto old = *this;
      ++at_;
      return old;
    }
    const_iterator& operator--() {
      --at_;
      return *this;
    }
    const_iterator operator--(int) {
      auto old = *this;
      --at_;
      return old;
    }
    const_iterator& operator+=(difference_type n) {
      at_ = static_cast<std::size_t>(static_cast<difference_type>(at_) + n);
      return *this;
    }
    const_iterator& operator-=(difference_type n) { return *this += -n; }
    friend const_iterator operator+(const_iterator it, difference_type n) { return it += n; }
    friend const_iterator operator+(difference_type n, const_iterator it) { return it += n; }
    friend const_iterator operator-(const_iterator it, difference_type n) { return it -= n; }
    friend difference_type operator-(const const_iterator& a, const const_iterator& b) {
      return static_cast<difference_type>(a.at_) - static_cast<difference_type>(b.at_);
    }
    friend bool operator==(const const_iterator& a, const const_iterator& b) { return a.at_ == b.at_; }
    friend auto operator<=>(const const_iterator& a, const const_iterator& b) { return a.at_ <=> b.at_; }

   private:
    friend class StatCacheRows;
    const_iterator(const StatCacheRows* owner, std::size_t at) : owner_(owner), at_(at) {}
    const StatCacheRows* owner_ = nullptr;
    std::size_t at_ = 0;
  };
  using iterator = const_iterator;

  StatCacheRows() = default;
  StatCacheRows(std::initializer_list<std::pair<std::string, StatCacheEntry>> rows)
      : StatCacheRows(rows.begin(), rows.end()) {}
  // Rows of (path, entry) pairs in any order; a path given twice keeps its last entry.
  template <class It>
  StatCacheRows(It first, It last) {
    for (; first != last; ++first) (*this)[first->first] = first->second;
  }

  std::size_t size() const { return rows_.size(); }
  bool empty() const { return rows_.empty(); }
  void reserve(std::size_t rows, std::size_t path_bytes) {
    slots_.reserve(rows);
    rows_.reserve(rows);
    paths_.reserve(path_bytes);
  }

  const_iterator begin() const { return {this, 0}; }
  const_iterator end() const { return {this, rows_.size()}; }
  const_iterator lower_bound(std::string_view path) const { return {this, lower_index(path)}; }
  const_iterator find(std::string_view path) const {
    const std::size_t at = lower_index(path);
    return at < rows_.size() && path_at(at) == path ? const_iterator{this, at} : end();
  }
  bool contains(std::string_view path) const { return find(path) != end(); }
  std::size_t count(std::string_view path) const { return contains(path) ? 1 : 0; }
  // As std::map::at: throws std::out_of_range for a path without a row.
  const StatCacheEntry& at(std::string_view path) const;
  // The path's entry, a default one inserted when it has none.
  StatCacheEntry& operator[](std::string_view path);
  // Adds a row; in path order (after every row present) in constant time.
  void insert_or_assign(std::string_view path, const StatCacheEntry& entry) { (*this)[path] = entry; }

  operator std::map<std::string, StatCacheEntry>() const;
  friend bool operator==(const StatCacheRows& a, const StatCacheRows& b);

 private:
  struct Slot {
    std::uint64_t offset = 0;  // into paths_
    std::uint32_t size = 0;
  };

  std::string_view path_at(std::size_t i) const {
    return std::string_view(paths_).substr(slots_[i].offset, slots_[i].size);
  }
  Row row_at(std::size_t i) const { return Row{path_at(i), rows_[i]}; }
  std::size_t lower_index(std::string_view path) const;

  std::string paths_;
  std::vector<Slot> slots_;
  std::vector<StatCacheEntry> rows_;
};

// The stat cache of the tracked entries of one compact table, by path id:
// a 56-byte row per id with no path text, the rare row whose times do not fit
// 64 bits kept whole beside. Rows of paths the table lacks are not held (a
// full save drops them from the database too). Valid for the table it was
// filled for, until that table changes.
class TrackedStatCache {
 public:
  TrackedStatCache() = default;
  explicit TrackedStatCache(std::size_t ids) : rows_(ids), present_(ids, false) {}

  std::size_t ids() const { return rows_.size(); }
  std::size_t size() const { return count_; }
  bool empty() const { return count_ == 0; }
  // The row of `id`, or nothing.
  std::optional<StatCacheEntry> at(std::uint32_t id) const;
  void set(std::uint32_t id, const StatCacheEntry& entry);
  // To `ids` ids: new ones without a row, the rows of ids past the end dropped.
  void resize(std::size_t ids);
  // Room for `ids` ids, which resize then makes without moving the rows.
  void reserve(std::size_t ids) {
    rows_.reserve(ids);
    present_.reserve(ids);
  }

 private:
  struct Row {
    std::uint64_t size = 0;
    std::int64_t mtime_ns = 0;
    std::uint64_t ctime = 0;
    Blake3Hash hash{};
  };
  static_assert(sizeof(Row) == 56);

  std::vector<Row> rows_;
  std::vector<bool> present_;
  std::map<std::uint32_t, StatCacheEntry> wide_;
  std::size_t count_ = 0;
};

}  // namespace vesk_client::workspace
