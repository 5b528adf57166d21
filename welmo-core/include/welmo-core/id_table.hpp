#pragma once
// Open-addressing tables keyed by widget id. Every slot carries the table's
// generation stamp: a slot is live at `stamp`, deleted at `stamp + 1` and empty
// below `stamp`, so `clear` empties the whole table by moving the stamp on
// (by 2, which keeps old deleted slots from reading as live).
//
// IdTable maps an id to a 32-bit index into its owner's list; IdSet records
// membership only. Lookups and inserts allocate only when the table grows; the
// load including deleted slots stays below 70%, so a probe always meets an
// empty slot.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace welmo_core::id_table {

// The 64-bit finaliser of MurmurHash3.
[[nodiscard]] constexpr std::uint64_t mix_id(std::uint64_t h) noexcept {
  h ^= h >> 33;
  h *= 0xff51afd7ed558ccdULL;
  h ^= h >> 33;
  h *= 0xc4ceb9fe1a85ec53ULL;
  h ^= h >> 33;
  return h;
}

inline constexpr std::size_t kMinCapacity = 16;
inline constexpr std::uint32_t kLastStamp = 0xFFFFFFFFu;

struct IdSlot {
  std::uint64_t key = 0;
  std::uint32_t slot_stamp = 0;
  std::uint32_t value = 0;
};

struct IdSetSlot {
  std::uint64_t key = 0;
  std::uint32_t slot_stamp = 0;
};

namespace detail {

template <class Slot>
class StampedTable {
 public:
  // Capacity = smallest power of two >= max(n, 16).
  explicit StampedTable(std::size_t n);

  [[nodiscard]] std::size_t capacity() const noexcept { return slots.size(); }
  [[nodiscard]] bool contains(std::uint64_t key) const noexcept { return find_live(key) != npos; }
  // Turns the live slot holding key into a deleted slot; false when absent.
  bool remove(std::uint64_t key) noexcept;
  // Forgets every entry; constant time except once every 2^31 clears.
  void clear() noexcept;
  // Moves the stamp on as clear does but keeps every entry, as clearing and
  // inserting the same entries again would leave them: one pass over the
  // slots instead of a probe per entry. A table with deleted slots is left
  // as it is and false returned: their marks would read as empty under the
  // new stamp and cut the probe chains through them.
  bool restamp() noexcept;
  // Doubles when half full, else rebuilds at the same size to drop deleted slots.
  void grow();

  std::vector<Slot> slots;
  std::uint64_t count = 0;
  std::uint64_t deleted = 0;
  std::uint64_t mask = 0;
  std::uint32_t stamp = 1;
  // Moves on with every clear, insert and removal, so a holder of a table it
  // built can tell that nobody has written to it since.
  std::uint64_t writes = 0;

 protected:
  static constexpr std::size_t npos = static_cast<std::size_t>(-1);
  enum class State { Empty, Live, Deleted };

  [[nodiscard]] State state_of(const Slot& s) const noexcept {
    if (s.slot_stamp == stamp) return State::Live;
    // In 64 bits: at the last stamp no slot can be deleted.
    if (std::uint64_t{s.slot_stamp} == std::uint64_t{stamp} + 1) return State::Deleted;
    return State::Empty;
  }
  // Inline: this is the per-widget lookup of every frame.
  [[nodiscard]] std::size_t find_live(std::uint64_t key) const noexcept {
    const std::uint32_t live = stamp;
    const std::uint64_t dead = std::uint64_t{live} + 1;
    const Slot* const base = slots.data();
    std::size_t i = static_cast<std::size_t>(mix_id(key) & mask);
    for (std::size_t visited = slots.size(); visited != 0; --visited) {
      const Slot& s = base[i];
      if (s.slot_stamp == live) {
        if (s.key == key) return i;
      } else if (s.slot_stamp != dead) {
        return npos;  // empty: the key is absent
      }
      i = (i + 1) & mask;  // another live key or a deleted slot: keep probing
    }
    return npos;
  }
  // Slot to write a new key into (first deleted seen, else the empty slot that
  // ended the probe), growing first when the load rule asks for it. Returns
  // the live slot instead when key is present (`found` set).
  std::size_t slot_for_insert(std::uint64_t key, bool& found);
  void place(std::size_t i, std::uint64_t key) noexcept;
};

}  // namespace detail

class IdTable : public detail::StampedTable<IdSlot> {
 public:
  static IdTable with_capacity(std::size_t n) { return IdTable(n); }

  [[nodiscard]] std::optional<std::uint32_t> get(std::uint64_t key) const noexcept {
    const std::size_t i = find_live(key);
    if (i == npos) return std::nullopt;
    return slots[i].value;
  }
  // Insert or overwrite.
  void insert(std::uint64_t key, std::uint32_t value);

 private:
  explicit IdTable(std::size_t n) : StampedTable(n) {}
};

class IdSet : public detail::StampedTable<IdSetSlot> {
 public:
  static IdSet with_capacity(std::size_t n) { return IdSet(n); }

  // True when key was not present before. In line for the common case, a
  // probe through live slots that ends at an empty one with room to spare
  // (every focusable widget of every frame comes here); a deleted slot on
  // the way or a table due to grow takes the general path.
  bool insert(std::uint64_t key) {
    const std::uint32_t live = stamp;
    const std::uint64_t dead = std::uint64_t{live} + 1;
    IdSetSlot* const base = slots.data();
    std::size_t i = static_cast<std::size_t>(mix_id(key) & mask);
    for (std::size_t visited = slots.size(); visited != 0; --visited) {
      IdSetSlot& s = base[i];
      if (s.slot_stamp == live) {
        if (s.key == key) {
          ++writes;
          return false;
        }
      } else if (s.slot_stamp == dead || (deleted + count) * 10 + 10 >= slots.size() * 7) {
        break;
      } else {
        ++writes;
        s.key = key;
        s.slot_stamp = live;
        ++count;
        return true;
      }
      i = (i + 1) & mask;
    }
    return insert_general(key);
  }

 private:
  explicit IdSet(std::size_t n) : StampedTable(n) {}
  bool insert_general(std::uint64_t key);
};

// Ids a frame records, answered as a set only when asked. Every focusable
// widget of every frame records its id, and few frames ask (directional
// navigation): a probe into the table at random per widget costs a cache
// miss on a big screen, where the list takes the ids in order. The table
// is filled from the list on the first question after a record.
class RecordedIdSet {
 public:
  static RecordedIdSet with_capacity(std::size_t n) { return RecordedIdSet(n); }

  void insert(std::uint64_t key) { recorded_.push_back(key); }
  void clear() noexcept {
    recorded_.clear();
    in_table_ = kStaleTable;
  }
  [[nodiscard]] bool contains(std::uint64_t key) const { return set().contains(key); }
  // The recorded ids as a table, current until the next record or clear.
  [[nodiscard]] const IdSet& set() const;

 private:
  explicit RecordedIdSet(std::size_t n) : table_(IdSet::with_capacity(n)) { recorded_.reserve(n); }
  std::vector<std::uint64_t> recorded_;
  static constexpr std::size_t kStaleTable = static_cast<std::size_t>(-1);
  // The table holds the list's first `in_table_` ids; kStaleTable: it holds
  // ids from before the last clear.
  mutable IdSet table_;
  mutable std::size_t in_table_ = 0;
};

extern template class detail::StampedTable<IdSlot>;
extern template class detail::StampedTable<IdSetSlot>;

}  // namespace welmo_core::id_table
