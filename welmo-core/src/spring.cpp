#include "welmo-core/spring.hpp"

#include <algorithm>
#include <cmath>

#include "oslayer/numeric.hpp"
#include "welmo-arena/hash.hpp"

namespace welmo_core::spring {
namespace {

constexpr float kSnapOffset = 1e-4f;
constexpr float kSnapSpeed = 0.001f;
constexpr float kMaxStep = 0.25f;
constexpr float kJumpOmega = 500.0f;

float clean_omega(float omega) noexcept { return std::isfinite(omega) ? std::max(omega, 0.1f) : kDefaultOmega; }
float clean_zeta(float zeta) noexcept { return std::isfinite(zeta) ? std::clamp(zeta, 0.05f, 10.0f) : kDefaultZeta; }

void snap(Spring& s) noexcept {
  s.value = s.target;
  s.velocity = 0;
  s.settled = 1;
}

struct Coeffs {
  float a, b, c, d;
};

Coeffs critical(float w, float h) noexcept {
  const float e = std::exp(-w * h);
  return {(1 + w * h) * e, h * e, -w * w * h * e, (1 - w * h) * e};
}

}  // namespace

Oscillation oscillate(float disp, float v, float omega, float zeta, float dt) noexcept {
  const float w = clean_omega(omega);
  const float h = std::min(dt, kMaxStep);

  Coeffs k{};
  const float z = std::clamp(zeta, 0.05f, 10.0f);
  if (!std::isfinite(zeta) || (z >= 0.9999f && z <= 1.0001f)) {
    k = critical(w, h);
  } else if (z > 1.0001f) {
    const float s = std::sqrt(std::max(z * z - 1, 0.0f)) * w;
    const float r1 = -z * w + s;
    const float r2 = -z * w - s;
    if (std::fabs(r1 - r2) <= 1e-6f) {
      k = critical(w, h);
    } else {
      const float e1 = std::exp(h * r1);
      const float e2 = std::exp(h * r2);
      const float inv = 1 / (r1 - r2);
      const float b = (e1 - e2) * inv;
      k = {(r1 * e2 - r2 * e1) * inv, b, -r1 * r2 * b, (r1 * e1 - r2 * e2) * inv};
    }
  } else {
    const float wd = std::sqrt(std::max(1 - z * z, 0.0f)) * w;
    const float e = std::exp(-z * w * h);
    const float s = std::sin(h * wd);
    const float c = std::cos(h * wd);
    const float inv = 1 / std::max(wd, 1e-6f);
    k = {(c + z * w * inv * s) * e, s * inv * e, -w * w * inv * s * e, (c - z * w * inv * s) * e};
  }
  return {std::fma(k.a, disp, k.b * v), std::fma(k.c, disp, k.d * v)};
}

bool Spring::step(float dt) noexcept {
  if (settled || !(std::isfinite(dt) && dt > 0)) return !settled;
  if (!std::isfinite(target) || !std::isfinite(value) || !std::isfinite(velocity)) {
    if (!std::isfinite(target)) target = 0;
    snap(*this);
    return false;
  }
  if (std::fabs(value - target) < kSnapOffset && std::fabs(velocity) < kSnapSpeed) {
    snap(*this);
    return false;
  }

  const Oscillation next = oscillate(value - target, velocity, omega, zeta, dt);
  const float nd = next.offset;
  const float nv = next.velocity;
  if (std::isfinite(nv) && std::isfinite(nd) && !(std::fabs(nv) < kSnapSpeed && std::fabs(nd) < kSnapOffset)) {
    value = target + nd;
    velocity = nv;
    return true;
  }
  snap(*this);
  return false;
}

bool retarget(Spring& s, float target, float tolerance) noexcept {
  if (!std::isfinite(s.value)) s.value = target;
  if (!std::isfinite(s.target)) {
    s.target = target;
    s.settled = 0;
    return true;
  }
  if (!std::isfinite(s.velocity)) s.velocity = 0;
  if (!(std::fabs(target - s.target) > (std::fabs(target) + 1) * tolerance)) return false;
  s.target = target;
  if (std::fabs(s.value - target) > kSnapOffset || std::fabs(s.velocity) > kSnapSpeed) s.settled = 0;
  return true;
}

SpringAnimations::Settled SpringAnimations::is_settled(id::WidgetId id, std::uint32_t channel) const noexcept {
  const auto pos = index.get(spring_key(id, channel));
  if (!pos || *pos >= anims.size()) return {};
  return {true, anims[*pos].spring.settled != 0};
}

std::uint64_t spring_key(id::WidgetId id, std::uint32_t channel) noexcept {
  return welmo_arena::hash::fold_mul(id ^ welmo_arena::hash::kSecret1, std::uint64_t{channel} ^ welmo_arena::hash::kSecret2);
}

SpringAnimations::SpringAnimations() : index(id_table::IdTable::with_capacity(512)) { anims.reserve(256); }

float SpringAnimations::animate(id::WidgetId id, std::uint32_t channel, float target, float omega, float zeta) {
  const std::uint64_t key = spring_key(id, channel);
  if (auto pos = index.get(key)) {
    SpringAnim& e = anims[*pos];
    Spring& s = e.spring;
    s.omega = clean_omega(omega);
    s.zeta = clean_zeta(zeta);
    if (omega >= kJumpOmega || (reduced_motion && std::isfinite(target))) {
      s.value = s.target = std::isfinite(target) ? target : 0.0f;
      s.velocity = 0;
      s.settled = 1;
    } else if (std::isfinite(target)) {
      retarget(s, target);
    }
    e.last_frame = frame;
    return s.value;
  }

  const float start = std::isfinite(target) ? target : 0.0f;
  SpringAnim e{key, frame, Spring{start, start, 0, omega, zeta, 1}};
  anims.push_back(e);
  index.insert(key, static_cast<std::uint32_t>(anims.size() - 1));
  return target;
}

void SpringAnimations::add_velocity(id::WidgetId id, std::uint32_t channel, float impulse, float omega, float zeta) {
  // An impulse is motion for its own sake: none under reduced motion.
  if (reduced_motion) impulse = 0;
  const std::uint64_t key = spring_key(id, channel);
  if (auto pos = index.get(key)) {
    SpringAnim& e = anims[*pos];
    Spring& s = e.spring;
    s.omega = clean_omega(omega);
    s.zeta = clean_zeta(zeta);
    if (std::isfinite(impulse)) {
      s.velocity = (std::isfinite(s.velocity) ? s.velocity : 0.0f) + impulse;
      if (std::fabs(s.velocity) <= kSnapSpeed && std::fabs(s.value - s.target) <= kSnapOffset) {
        snap(s);
      } else if (impulse != 0) {
        s.settled = 0;
      }
    }
    e.last_frame = frame;
    return;
  }

  const float v = (std::isfinite(impulse) && std::fabs(impulse) > kSnapSpeed) ? impulse : 0.0f;
  SpringAnim e{key, frame, Spring{0, 0, v, omega, zeta, static_cast<std::uint8_t>(v == 0 ? 1 : 0)}};
  anims.push_back(e);
  index.insert(key, static_cast<std::uint32_t>(anims.size() - 1));
}

const SpringAnim* SpringAnimations::first_active() const noexcept {
  for (const SpringAnim& e : anims) {
    if (!e.spring.settled) return &e;
  }
  return nullptr;
}

bool SpringAnimations::step_all(float dt) noexcept {
  bool moving = false;
  for (SpringAnim& e : anims) moving = e.spring.step(dt) || moving;
  return moving;
}

std::size_t SpringAnimations::gc(std::uint64_t now, std::uint64_t max_age) {
  std::size_t removed = 0;
  std::size_t i = 0;
  while (i < anims.size()) {
    const std::uint64_t age = oslayer::numeric::sat_sub(now, anims[i].last_frame);
    if (age <= max_age) {
      ++i;
      continue;
    }
    index.remove(anims[i].key);
    if (i + 1 != anims.size()) {
      anims[i] = anims.back();
      index.insert(anims[i].key, static_cast<std::uint32_t>(i));
    }
    anims.pop_back();
    ++removed;
  }
  return removed;
}

}  // namespace welmo_core::spring
