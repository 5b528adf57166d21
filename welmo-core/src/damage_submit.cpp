#include "welmo-core/context.hpp"

namespace welmo_core::context {

// Placeholders until relocation and damage submission land.
void Context::relocate_commands(std::uint32_t, std::uint32_t) {}
bool Context::submit_damage(welmo_layout::TextEngine*, std::uint32_t, std::uint32_t) { return false; }

}  // namespace welmo_core::context
