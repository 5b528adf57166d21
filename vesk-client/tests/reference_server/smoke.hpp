#pragma once
// What the reference server's smoke suite shares: the fixture over both
// links, and byte conversions between the test's data and the messages.

#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "support/reference_server_fixture.hpp"
#include "vesk-cdc/compress.hpp"
#include "vesk-cdc/manifest.hpp"
#include "vesk-cdc/wire_manifest.hpp"
#include "vesk-core/hash.hpp"
#include "vesk-core/rpc/repo_responses.hpp"

namespace reference_smoke {

using namespace vesk_client;
using namespace vesk_client::test_support;
namespace vr = vesk_core::rpc;
using ByteVec = std::vector<std::uint8_t>;
using grpc::StatusCode;

inline ByteVec bytes_of(std::string_view s) { return ByteVec(s.begin(), s.end()); }
inline ByteVec vec(const vesk_core::pb::Bytes& b) { return ByteVec(b.data(), b.data() + b.size()); }
inline vesk_core::pb::Bytes pb(const ByteVec& v) { return vesk_core::pb::Bytes::copy_of(std::span(v)); }
inline ByteVec hash_of(const ByteVec& v) {
  const auto h = vesk_core::hash::blake3_digest(v);
  return ByteVec(h.bytes.begin(), h.bytes.end());
}

// A chunk of `size` bytes that no other seed of the suite repeats.
inline ByteVec tagged_chunk(std::uint32_t tag, std::size_t size) {
  ByteVec out(size);
  for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<std::uint8_t>((tag * 131u + i * 7u + (tag >> 8)) & 0xff);
  for (std::size_t i = 0; i < 4 && i < size; ++i) out[i] = static_cast<std::uint8_t>(tag >> (8 * i));
  return out;
}

// The client's own reading of a wire manifest; its hash must be the one the
// server named it by.
inline vesk_cdc::wire_manifest::WireManifest client_reading(const vr::FileManifest& m) {
  auto read = vesk_cdc::wire_manifest::from_wire(m);
  EXPECT_TRUE(read.has_value()) << (read ? "" : read.error().to_string());
  if (!read) return {};
  const auto hash = read->manifest.hash();
  EXPECT_EQ(ByteVec(hash.bytes.begin(), hash.bytes.end()), vec(m.manifest_hash));
  return std::move(*read);
}

class Smoke : public ReferenceFixture, public ::testing::WithParamInterface<Link> {
 protected:
  transport::ServiceClients& api() {
    if (!api_) api_.emplace(clients(GetParam()));
    return *api_;
  }
  std::optional<transport::ServiceClients> api_;
};

}  // namespace reference_smoke
