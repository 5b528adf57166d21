#pragma once
// Damped springs: a widget asks every frame for the value of a spring that
// chases a target, and the framework steps every spring once per frame with
// the frame time. Springs are keyed by (widget id, channel), so one widget can
// run several; a spring nobody asks for is dropped by `gc` after a while.

#include <cstdint>
#include <vector>

#include "welmo-core/id.hpp"
#include "welmo-core/id_table.hpp"

namespace welmo_core::spring {

inline constexpr float kDefaultOmega = 42.0f;
inline constexpr float kDefaultZeta = 1.0f;

// Displacement from the target and velocity of a damped oscillator.
struct Oscillation {
  float offset = 0;
  float velocity = 0;
};

// The exact motion of x'' = -w^2 x - 2 z w x' over dt (at most 0.25 s),
// starting from displacement `offset` and velocity `velocity`. A non-finite
// omega counts as kDefaultOmega and is at least 0.1; zeta is brought into
// 0.05..10, a non-finite one counts as critical. Every spring-like motion of
// the framework steps through this one solution.
[[nodiscard]] Oscillation oscillate(float offset, float velocity, float omega, float zeta, float dt) noexcept;

struct Spring {
  float value = 0;
  float target = 0;
  float velocity = 0;
  float omega = kDefaultOmega;  // angular frequency, 1/s
  float zeta = kDefaultZeta;    // damping ratio
  std::uint8_t settled = 1;

  // Advances by dt (seconds, at most 0.25 per step) with the closed-form
  // solution of the damped oscillator; true while the spring still moves.
  bool step(float dt) noexcept;
};

// Moves the spring's target to `target` when it moved by more than
// (|target| + 1) * tolerance, waking the spring unless it already rests
// there; true when the target changed. A non-finite value starts at the
// target, a non-finite target is replaced and a non-finite velocity zeroed. Springs kept outside the store (a
// widget's own) follow the same rule as the store's.
bool retarget(Spring& s, float target, float tolerance = 1e-5f) noexcept;

struct SpringAnim {
  std::uint64_t key = 0;
  std::uint64_t last_frame = 0;
  Spring spring;
};

// Key of (id, channel); not adjusted away from 0.
[[nodiscard]] std::uint64_t spring_key(id::WidgetId id, std::uint32_t channel) noexcept;

class SpringAnimations {
 public:
  SpringAnimations();

  // Sets target and parameters of the (id, channel) spring, creating it
  // (settled at its target) when missing; returns its current value.
  float animate(id::WidgetId id, std::uint32_t channel, float target, float omega, float zeta);
  // Adds an impulse to the spring's velocity, creating the spring when missing.
  void add_velocity(id::WidgetId id, std::uint32_t channel, float impulse, float omega, float zeta);
  // Whether the (id, channel) spring exists, and whether it has settled.
  struct Settled {
    bool exists = false;
    bool settled = false;
  };
  [[nodiscard]] Settled is_settled(id::WidgetId id, std::uint32_t channel) const noexcept;
  // First spring that is not settled, or null.
  [[nodiscard]] const SpringAnim* first_active() const noexcept;
  // Steps every spring; true while any still moves.
  bool step_all(float dt) noexcept;
  // Removes springs not asked for in more than max_age frames; returns how many.
  std::size_t gc(std::uint64_t now, std::uint64_t max_age);

  std::vector<SpringAnim> anims;
  id_table::IdTable index;
  std::uint64_t frame = 0;  // the Context's frame counter, copied at frame start
  // The theme's reduced motion, set by the runner each frame: every spring
  // asked for jumps to its target (as omega 500 and above does) and an
  // impulse moves nothing, so nothing animates, rather than settling over
  // the frames that even the stiffest spring takes.
  bool reduced_motion = false;
};

}  // namespace welmo_core::spring
