#pragma once
// How the table moves its springs, in one place.

#include "welmo-core/context.hpp"
#include "welmo-core/spring.hpp"

namespace welmo_table::table::detail {

// Steps a spring toward its target, or puts it there at once with reduced
// motion; a spring still moving asks for another frame.
void advance_spring(welmo_core::spring::Spring& s, float dt, bool reduced_motion, welmo_core::context::Context& ctx);

// Moves the spring's target, then advances it.
void settle_spring(welmo_core::spring::Spring& s, float target, float dt, bool reduced_motion,
                   welmo_core::context::Context& ctx);

}  // namespace welmo_table::table::detail
