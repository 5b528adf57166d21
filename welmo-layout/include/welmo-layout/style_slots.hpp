#pragma once
// The layout tree's style slots: a SlotList of styles that also knows, per
// slot, the interned style (style_table) it was last written from. An
// append with the slot's own handle then finds the slot equal without
// reading it.
//
// A slot's handle stands for its bytes only while nothing else writes
// them: every access that can write a slot (edit, and every list operation
// that writes records) forgets the handle of the slots it reaches. Every
// other accessor gives const records only, so that no write passes unseen.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "welmo-layout/slot_list.hpp"
#include "welmo-layout/style.hpp"
#include "welmo-layout/style_table.hpp"

namespace welmo_layout::style_slots {

class StyleSlots {
 public:
  using LayoutStyle = style::LayoutStyle;
  using StyleHandle = style_table::StyleHandle;

  StyleSlots() = default;
  StyleSlots(const StyleSlots&) = default;
  StyleSlots(StyleSlots&&) noexcept = default;
  StyleSlots& operator=(StyleSlots&&) noexcept = default;
  // As SlotList's: this list's slots past the other's stay, with their
  // handles (their bytes stay too).
  StyleSlots& operator=(const StyleSlots& other) {
    if (this == &other) return *this;
    list_ = other.list_;
    if (handles_.size() < other.handles_.size()) handles_.resize(other.handles_.size());
    std::copy(other.handles_.begin(), other.handles_.end(), handles_.begin());
    handles_.resize(list_.slot_count(), style_table::kNoStyle);
    return *this;
  }

  std::size_t size() const noexcept { return list_.size(); }
  bool empty() const noexcept { return list_.empty(); }
  void reserve(std::size_t n) {
    list_.reserve(n);
    handles_.reserve(n);
  }
  std::size_t capacity() const noexcept { return list_.capacity(); }
  std::size_t slot_count() const noexcept { return list_.slot_count(); }
  void ensure_slots(std::size_t n) {
    list_.ensure_slots(n);
    handles_.resize(list_.slot_count(), style_table::kNoStyle);
  }

  const LayoutStyle& operator[](std::size_t i) const noexcept { return list_[i]; }
  // The one way to write a slot in place: its handle no longer describes it.
  LayoutStyle& edit(std::size_t i) noexcept {
    LayoutStyle& slot = list_[i];
    handles_[i] = style_table::kNoStyle;
    return slot;
  }
  const LayoutStyle& at(std::size_t i) const { return list_.at(i); }
  const LayoutStyle* data() const noexcept { return list_.data(); }
  const LayoutStyle* begin() const noexcept { return list_.begin(); }
  const LayoutStyle* end() const noexcept { return list_.end(); }
  const LayoutStyle& front() const noexcept { return list_.front(); }
  const LayoutStyle& back() const noexcept { return list_.back(); }
  operator std::span<const LayoutStyle>() const noexcept { return list_; }

  void clear() noexcept { list_.clear(); }

  void push_back(const LayoutStyle& value) {
    const std::size_t i = list_.size();
    list_.push_back(value);
    handles_.resize(list_.slot_count(), style_table::kNoStyle);
    handles_[i] = style_table::kNoStyle;
  }
  void resize(std::size_t n) { resize(n, LayoutStyle{}); }
  void resize(std::size_t n, const LayoutStyle& value) {
    const std::size_t from = list_.size();
    list_.resize(n, value);
    handles_.resize(list_.slot_count(), style_table::kNoStyle);
    if (n > from) std::fill(handles_.begin() + static_cast<std::ptrdiff_t>(from),
                            handles_.begin() + static_cast<std::ptrdiff_t>(n), style_table::kNoStyle);
  }
  void assign(const LayoutStyle* first, const LayoutStyle* last) {
    list_.assign(first, last);
    handles_.resize(list_.slot_count(), style_table::kNoStyle);
    std::fill(handles_.begin(), handles_.begin() + (last - first), style_table::kNoStyle);
  }
  // Slots and handles travel together.
  void swap(StyleSlots& other) noexcept {
    list_.swap(other.list_);
    handles_.swap(other.handles_);
  }

  // The handle slot i was last written from, kNoStyle when unknown.
  StyleHandle handle_at(std::size_t i) const noexcept { return handles_[i]; }
  // The handles of every slot, for a pass that steps through them.
  const StyleHandle* handle_data() const noexcept { return handles_.data(); }

  // Appends a style into slot i, which must be the next one (i == size())
  // and an existing slot (i < slot_count()): no room check. The style is
  // the interned one when handle is set (value is then not read), else
  // value. Returns whether the slot already held a record `same` finds
  // equal to it, as SlotList::put_at_unless_same does; a slot written from
  // the same handle is known equal without a compare.
  template <class Same>
  [[gnu::always_inline]] bool put_at_unless_same(std::size_t i, const LayoutStyle& value, StyleHandle handle,
                                                 Same&& same) noexcept {
    StyleHandle& known = handles_[i];
    if (handle != style_table::kNoStyle) {
      if (known == handle) {
        list_.claim(i + 1);
        return true;
      }
      known = handle;
      return list_.put_at_unless_same(i, *handle, same);
    }
    const bool equal = list_.put_at_unless_same(i, value, same);
    // An equal slot keeps its bytes, and so what its handle says of them.
    if (!equal) known = style_table::kNoStyle;
    return equal;
  }

 private:
  slot_list::SlotList<LayoutStyle> list_;
  // One per slot: handles_.size() == list_.slot_count().
  std::vector<StyleHandle> handles_;
};

}  // namespace welmo_layout::style_slots
