#pragma once
// A list that counts its changes: every assignment, clear, append or edit
// gives it a new revision. A memo that answers an unchanged list at once
// keys on the revision, which an edit in place, or a new list that happens
// to land at an old one's address with its size, never leaves as it was.
//
//   RevisedList<Row> rows;
//   rows = std::move(loaded);         // a new revision
//   rows.edit()[0].owner = "Ana";     // another
//   for (const Row& r : rows) ...     // reading counts nothing

#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

namespace vesk_client_ui::app {

template <class T>
class RevisedList {
 public:
  RevisedList() = default;
  explicit RevisedList(std::vector<T> items) : items_(std::move(items)) {}

  RevisedList& operator=(std::vector<T> items) {
    items_ = std::move(items);
    ++revision_;
    return *this;
  }

  // ---- reading --------------------------------------------------------------
  [[nodiscard]] const std::vector<T>& items() const noexcept { return items_; }
  operator const std::vector<T>&() const noexcept { return items_; }
  operator std::span<const T>() const noexcept { return items_; }
  [[nodiscard]] std::size_t size() const noexcept { return items_.size(); }
  [[nodiscard]] bool empty() const noexcept { return items_.empty(); }
  [[nodiscard]] const T& operator[](std::size_t i) const { return items_[i]; }
  [[nodiscard]] auto begin() const noexcept { return items_.begin(); }
  [[nodiscard]] auto end() const noexcept { return items_.end(); }

  // ---- changing -------------------------------------------------------------
  // The items to change in place; counted as changed whatever is done.
  [[nodiscard]] std::vector<T>& edit() noexcept {
    ++revision_;
    return items_;
  }
  void clear() noexcept {
    items_.clear();
    ++revision_;
  }
  void push_back(T item) {
    items_.push_back(std::move(item));
    ++revision_;
  }

  [[nodiscard]] std::uint64_t revision() const noexcept { return revision_; }

 private:
  std::vector<T> items_;
  std::uint64_t revision_ = 0;
};

}  // namespace vesk_client_ui::app
