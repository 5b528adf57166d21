// Drives IdTable and IdSet with inserts, removes, clears and stamp jumps near
// the wrap, checked against std::unordered_map after every operation.
#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <unordered_set>

#include "welmo-core/id_table.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto table = welmo_core::id_table::IdTable::with_capacity(16);
  auto set = welmo_core::id_table::IdSet::with_capacity(16);
  std::unordered_map<std::uint64_t, std::uint32_t> model;
  std::unordered_set<std::uint64_t> set_model;
  for (std::size_t i = 0; i + 1 < size; i += 2) {
    const std::uint8_t op = data[i];
    const std::uint64_t key = data[i + 1] % 64;  // few keys: many collisions and reuses
    switch (op % 8) {
      case 0:
      case 1:
      case 2:
        table.insert(key, op);
        model[key] = op;
        if (set.insert(key) != set_model.insert(key).second) __builtin_trap();
        break;
      case 3:
      case 4:
        if (table.remove(key) != (model.erase(key) == 1)) __builtin_trap();
        if (set.remove(key) != (set_model.erase(key) == 1)) __builtin_trap();
        break;
      case 5:
        table.clear();
        set.clear();
        model.clear();
        set_model.clear();
        break;
      case 6:
        // Jump to the stamps around the wrap with the entries kept live.
        // A rebuild first leaves no deleted slots to carry over.
        if (op & 0x80) {
          const std::uint32_t s = 0xFFFFFFFDu + (op >> 5) % 3;
          table.grow();
          for (auto& slot : table.slots) slot.slot_stamp = slot.slot_stamp == table.stamp ? s : 0;
          table.stamp = s;
        }
        break;
      default:
        break;
    }
    if (table.count != model.size() || set.count != set_model.size()) __builtin_trap();
    if ((table.count + table.deleted) * 10 >= table.capacity() * 7) __builtin_trap();
    for (std::uint64_t k = 0; k < 64; ++k) {
      auto it = model.find(k);
      const auto got = table.get(k);
      if ((it == model.end()) != !got.has_value()) __builtin_trap();
      if (got && *got != it->second) __builtin_trap();
      if (set.contains(k) != (set_model.count(k) == 1)) __builtin_trap();
    }
  }
  return 0;
}
