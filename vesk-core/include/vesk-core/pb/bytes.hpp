#pragma once
// Bytes: the value of every protocol `bytes` field. It is an immutable view
// that shares its storage, so a hash or a chunk's content put into a request,
// a batch or a decoded answer is never copied again; copying a Bytes only
// moves a reference count. The one copy happens when a message is encoded.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "vesk-core/hash.hpp"

namespace vesk_core::pb {

class Bytes {
 public:
  Bytes() = default;

  // Takes ownership of the vector's storage.
  explicit Bytes(std::vector<std::uint8_t> bytes) {
    auto owner = std::make_shared<const std::vector<std::uint8_t>>(std::move(bytes));
    data_ = owner->data();
    size_ = owner->size();
    owner_ = std::move(owner);
  }
  // A view into storage that `owner` keeps alive.
  Bytes(std::shared_ptr<const void> owner, std::span<const std::uint8_t> view)
      : owner_(std::move(owner)), data_(view.data()), size_(view.size()) {}

  static Bytes copy_of(std::span<const std::uint8_t> bytes) {
    return Bytes(std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
  }
  static Bytes copy_of(std::string_view text) {
    return Bytes(std::vector<std::uint8_t>(text.begin(), text.end()));
  }
  static Bytes of(const hash::Blake3Hash& hash) { return copy_of(std::span(hash.bytes)); }

  const std::uint8_t* data() const { return data_; }
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  std::span<const std::uint8_t> span() const { return {data_, size_}; }
  std::string_view as_chars() const { return {reinterpret_cast<const char*>(data_), size_}; }
  const std::shared_ptr<const void>& owner() const { return owner_; }

  // A sub-range sharing the same storage; clamped to the view.
  Bytes slice(std::size_t offset, std::size_t length) const {
    offset = std::min(offset, size_);
    length = std::min(length, size_ - offset);
    return Bytes(owner_, {data_ + offset, length});
  }

  // Exactly 32 bytes, else InvalidArgument "Expected 32-byte BLAKE3 hash, got {} bytes".
  CoreResult<hash::Blake3Hash> to_hash() const { return hash::Blake3Hash::from_slice(span()); }

  friend bool operator==(const Bytes& a, const Bytes& b) {
    return a.size_ == b.size_ && (a.size_ == 0 || std::equal(a.data_, a.data_ + a.size_, b.data_));
  }

 private:
  std::shared_ptr<const void> owner_;
  const std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
};

}  // namespace vesk_core::pb
