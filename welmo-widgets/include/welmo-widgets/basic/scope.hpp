#pragma once
// Guards for the patterns every widget repeats: taking its retained state
// out of the state map and putting it back on every path, and closing the
// id scopes and containers it opened.

#include <cstdint>
#include <string_view>

#include "welmo-core/context.hpp"

namespace welmo_widgets::basic {

// A copy of the (id, sub-key) state of type T (T's default when absent),
// written back when the lease ends; `drop` ends it without writing.
template <class T>
class StateLease {
 public:
  StateLease(welmo_core::context::Context& ctx, welmo_core::id::WidgetId id, std::uint64_t sub_key)
      : ctx_(&ctx), id_(id), key_(sub_key) {
    if (const T* stored = ctx.state_map.get<T>(id, sub_key)) value = *stored;
  }
  StateLease(const StateLease&) = delete;
  StateLease& operator=(const StateLease&) = delete;
  ~StateLease() {
    if (ctx_ != nullptr) ctx_->state_map.get_or_default<T>(id_, key_) = value;
  }
  void drop() noexcept { ctx_ = nullptr; }

  T* operator->() noexcept { return &value; }
  T& operator*() noexcept { return value; }

  T value{};

 private:
  welmo_core::context::Context* ctx_;
  welmo_core::id::WidgetId id_;
  std::uint64_t key_;
};

// An id scope from a label or an index, popped at the end of the block.
class IdScope {
 public:
  IdScope(welmo_core::context::Context& ctx, std::string_view label) : ctx_(ctx) { ctx.push_id(label); }
  IdScope(welmo_core::context::Context& ctx, std::uint64_t index) : ctx_(ctx) { ctx.push_index_id(index); }
  IdScope(const IdScope&) = delete;
  IdScope& operator=(const IdScope&) = delete;
  ~IdScope() { ctx_.pop_id(); }

 private:
  welmo_core::context::Context& ctx_;
};

// A container node open for the block: begin_container now, end_container
// (with its conservative pops) at the end.
class Container {
 public:
  Container(welmo_core::context::Context& ctx, std::string_view label, welmo_core::context::WidgetKind kind,
            const welmo_layout::style::LayoutStyle& style, std::uint8_t layer_mode = welmo_core::context::kInheritLayer)
      : ctx_(ctx), node(ctx.begin_container(label, kind, style, layer_mode)) {}
  Container(const Container&) = delete;
  Container& operator=(const Container&) = delete;
  ~Container() { ctx_.end_container(); }

 private:
  welmo_core::context::Context& ctx_;

 public:
  const std::uint32_t node;
};

// The next enabled index from `index` in direction dir (+1 or -1) with
// wrap-around, skipping indices for which is_disabled is true; `index`
// itself when every other one is disabled, and count (none) when count is 0.
// An index beyond the list starts from the end it lies past.
template <class IsDisabled>
[[nodiscard]] std::size_t step_enabled(std::size_t index, std::size_t count, int dir, IsDisabled&& is_disabled) {
  if (count == 0) return 0;
  if (index >= count) index = dir > 0 ? count - 1 : 0;
  std::size_t i = index;
  for (std::size_t n = 0; n < count; ++n) {
    i = dir > 0 ? (i + 1) % count : (i + count - 1) % count;
    if (i == index) break;
    if (!is_disabled(i)) return i;
  }
  return index;
}

}  // namespace welmo_widgets::basic
