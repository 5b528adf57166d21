/*
 * Open-addressing hash tables with linear probing, where a slot is live if its stamp equals the
 * table's stamp and deleted if it is one above. Clearing can therefore just move the stamp on.
 * Inserts ask slot_for_insert for an index and then call place, with nothing in between, because a
 * rebuild moves slots. RecordedIdSet fills its table from a list only when the set is asked for.
 */
#include "welmo-core/id_table.hpp"

#include <algorithm>
#include <bit>

namespace welmo_core::id_table::detail {

template <class Slot>
StampedTable<Slot>::StampedTable(std::size_t n) {
  // A power of two lets the mask stand in for a modulo: n = 100 gives 128 slots and mask 127, if
  // kMinCapacity is not larger.
  const std::size_t cap = std::bit_ceil(std::max(n, kMinCapacity));
  slots.assign(cap, Slot{});
  mask = cap - 1;
}

template <class Slot>
std::size_t StampedTable<Slot>::slot_for_insert(std::uint64_t key, bool& found) {
  found = false;
  std::size_t i = static_cast<std::size_t>(mix_id(key) & mask);
  std::size_t first_deleted = npos;
  for (std::size_t visited = 0; visited < slots.size(); ++visited) {
    const Slot& s = slots[i];
    const State st = state_of(s);
    if (st == State::Empty) break;
    if (st == State::Live && s.key == key) {
      found = true;
      return i;
    }
    // The key may still sit further along, so a deleted slot is only remembered for reuse and the
    // probe goes on.
    if (st == State::Deleted && first_deleted == npos) first_deleted = i;
    i = (i + 1) & mask;
  }
  std::size_t chosen = first_deleted != npos ? first_deleted : i;

  // Deleted slots lengthen probes as live ones do, so both count towards the 70 percent limit.
  // With 16 slots, the insert that finds 11 in use rebuilds first.
  if ((deleted + count) * 10 + 10 >= slots.size() * 7) {
    grow();
    // A grown table has no deleted slots: the first empty slot of the probe.
    chosen = static_cast<std::size_t>(mix_id(key) & mask);
    while (state_of(slots[chosen]) != State::Empty) chosen = (chosen + 1) & mask;
  }
  return chosen;
}

template <class Slot>
void StampedTable<Slot>::place(std::size_t i, std::uint64_t key) noexcept {
  if (state_of(slots[i]) == State::Deleted && deleted > 0) --deleted;
  slots[i].key = key;
  slots[i].slot_stamp = stamp;
  ++count;
}

template <class Slot>
bool StampedTable<Slot>::remove(std::uint64_t key) noexcept {
  const std::size_t i = find_live(key);
  if (i == npos) return false;
  ++writes;
  if (count > 0) --count;
  if (stamp == kLastStamp) {
    // stamp + 1 does not fit a slot stamp, so a deleted mark is not possible
    // here; an empty mark would cut the probe chains running through this
    // slot. Rebuild instead, which also restarts the stamp at 1.
    slots[i].slot_stamp = 0;
    grow();
    return true;
  }
  slots[i].slot_stamp = stamp + 1;
  if (deleted != UINT64_MAX) ++deleted;
  return true;
}

template <class Slot>
void StampedTable<Slot>::clear() noexcept {
  ++writes;
  // A step of 2 jumps over the deleted mark, so old live and old deleted slots both read as empty.
  if (stamp < 0xFFFFFFFEu) {
    stamp += 2;
  } else {
    for (Slot& s : slots) s.slot_stamp = 0;
    stamp = 1;
  }
  count = 0;
  deleted = 0;
}

// Moves live entries to a new stamp. It refuses while deleted slots exist, since their marks would
// turn empty and cut probe chains.
template <class Slot>
bool StampedTable<Slot>::restamp() noexcept {
  if (deleted != 0) return false;
  ++writes;
  const std::uint32_t live = stamp;
  if (stamp < 0xFFFFFFFEu) {
    stamp += 2;
    for (Slot& s : slots) {
      if (s.slot_stamp == live) s.slot_stamp = stamp;
    }
  } else {
    for (Slot& s : slots) s.slot_stamp = s.slot_stamp == live ? 1 : 0;
    stamp = 1;
  }
  return true;
}

template <class Slot>
void StampedTable<Slot>::grow() {
  std::size_t cap = slots.size();
  // Doubles only when live entries need the room, at 7 of 16 slots for example; otherwise the same
  // size is rebuilt to shed deleted slots.
  if (count * 2 + 2 >= cap) cap *= 2;
  cap = std::max(cap, kMinCapacity);
  std::vector<Slot> fresh(cap, Slot{});
  const std::uint64_t new_mask = cap - 1;
  for (const Slot& s : slots) {
    if (s.slot_stamp != stamp) continue;
    std::size_t j = static_cast<std::size_t>(mix_id(s.key) & new_mask);
    while (fresh[j].slot_stamp == 1) j = (j + 1) & new_mask;
    fresh[j] = s;
    fresh[j].slot_stamp = 1;
  }
  slots = std::move(fresh);
  deleted = 0;
  mask = new_mask;
  stamp = 1;
}

template class StampedTable<IdSlot>;
template class StampedTable<IdSetSlot>;

}  // namespace welmo_core::id_table::detail

namespace welmo_core::id_table {

void IdTable::insert(std::uint64_t key, std::uint32_t value) {
  ++writes;
  bool found = false;
  const std::size_t i = slot_for_insert(key, found);
  if (!found) place(i, key);
  slots[i].value = value;
}

bool IdSet::insert_general(std::uint64_t key) {
  // Counted before the lookup, so a duplicate key raises it too.
  ++writes;
  bool found = false;
  const std::size_t i = slot_for_insert(key, found);
  if (found) return false;
  place(i, key);
  return true;
}

// Filled in order of record, as the inserts would have come.
const IdSet& RecordedIdSet::set() const {
  if (in_table_ == kStaleTable) {
    table_.clear();
    in_table_ = 0;
  }
  for (; in_table_ < recorded_.size(); ++in_table_) table_.insert(recorded_[in_table_]);
  return table_;
}

}  // namespace welmo_core::id_table
