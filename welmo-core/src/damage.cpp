#include "welmo-core/damage.hpp"

namespace welmo_core::damage {

// Placeholder bodies until the tracker lands.
DamageTracker DamageTracker::make() { return DamageTracker{}; }
void DamageTracker::update(std::span<const DamageItem>, std::uint32_t, std::uint32_t) {}
void DamageTracker::add_rect(DamageRect) {}
void DamageTracker::invalidate_rect(DamageRect, std::uint32_t, std::uint32_t) {}
void add_repaint_rect(DamageTracker&, FloatRect) {}

}  // namespace welmo_core::damage
