// Batched datagram I/O: every send path against every receive path carries
// runs of datagrams intact and in their sizes, a refusal moves a socket to
// the next path once (and says so once), and the counts add up.
#include "oslayer/udp.hpp"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <optional>
#include <ostream>
#include <thread>
#include <vector>

#include "oslayer/fault.hpp"
#include "vesk-testing/captured_events.hpp"

namespace udp_test {

namespace udp = oslayer::udp;
namespace fault = oslayer::fault;
using oslayer::IoError;
using oslayer::IoErrorKind;

class Socket {
 public:
  Socket() {
    fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    socklen_t len = sizeof addr_;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr_), &len);
    int size = 4 << 20;
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
  }
  ~Socket() { ::close(fd_); }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;

  int fd() const { return fd_; }
  udp::Address address() const { return {reinterpret_cast<const sockaddr*>(&addr_), sizeof addr_}; }
  std::uint16_t port() const { return ntohs(addr_.sin_port); }

 private:
  int fd_ = -1;
  sockaddr_in addr_{};
};

IoError refusal() { return IoError::with_text(IoErrorKind::Unsupported, "refused"); }

// Datagram i of a run is filled with byte i, so order and sizes both show.
std::vector<std::uint8_t> run_of(std::size_t count, std::size_t segment, std::size_t last) {
  std::vector<std::uint8_t> out;
  for (std::size_t i = 0; i < count; ++i) out.insert(out.end(), i + 1 == count ? last : segment, std::uint8_t(i));
  return out;
}

std::vector<std::vector<std::uint8_t>> receive_all(udp::DatagramReceiver& r, std::size_t want,
                                                   std::uint16_t from_port) {
  std::vector<std::vector<std::uint8_t>> got;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (got.size() < want && std::chrono::steady_clock::now() < until) {
    auto batch = r.receive();
    if (batch.empty()) std::this_thread::yield();
    for (const auto& d : batch) {
      EXPECT_EQ(d.from.addr->sa_family, AF_INET);
      EXPECT_EQ(ntohs(reinterpret_cast<const sockaddr_in*>(d.from.addr)->sin_port), from_port);
      got.emplace_back(d.bytes.begin(), d.bytes.end());
    }
  }
  return got;
}

struct PathCase {
  const char* name;
  bool refuse_segment;
  bool refuse_batch;
  bool refuse_gro;
  udp::SendPath send;
  udp::ReceivePath receive;
};

// Test names and failure messages name the case, not its bytes.
void PrintTo(const PathCase& c, std::ostream* os) { *os << c.name; }

class UdpPaths : public ::testing::TestWithParam<PathCase> {};

TEST_P(UdpPaths, RunsArriveWholeInOrderAndSizedByEveryPath) {
  const PathCase& c = GetParam();
  fault::Guard faults;
  if (c.refuse_segment) faults.arm(fault::Op::UdpSegment, fault::Script().fail(refusal(), 1000));
  if (c.refuse_batch) faults.arm(fault::Op::UdpSendBatch, fault::Script().fail(refusal(), 1000));
  if (c.refuse_gro) faults.arm(fault::Op::UdpGro, fault::Script().fail(refusal()));
  vesk_testing::CapturedEvents events;
  Socket a, b;
  udp::DatagramSender sender(a.fd());
  udp::DatagramReceiver receiver(b.fd());
  EXPECT_EQ(receiver.path(), c.receive);

  // More datagrams than one offloaded send or one batch takes, the last one
  // short; then a lone datagram; then a run of one-byte datagrams; then a
  // run of datagrams too large for offload to carry two of in one send.
  const std::vector<std::uint8_t> first = run_of(150, 1200, 77);
  const auto before = udp::counters();
  auto out = sender.send(first, 1200, b.address());
  EXPECT_EQ(out.sent, 150u);
  EXPECT_FALSE(out.would_block);
  EXPECT_EQ(sender.path(), c.send);
  out = sender.send(std::vector<std::uint8_t>(9, 0xee), 1200, b.address());
  EXPECT_EQ(out.sent, 1u);
  out = sender.send(run_of(5, 1, 1), 1, b.address());
  EXPECT_EQ(out.sent, 5u);
  out = sender.send(run_of(20, 60'000, 59'999), 60'000, b.address());
  EXPECT_EQ(out.sent, 20u);

  const auto got = receive_all(receiver, 176, a.port());
  ASSERT_EQ(got.size(), 176u);
  for (std::size_t i = 0; i < 150; ++i) {
    ASSERT_EQ(got[i].size(), i == 149 ? 77u : 1200u) << i;
    ASSERT_EQ(got[i].front(), std::uint8_t(i));
    ASSERT_EQ(got[i].back(), std::uint8_t(i));
  }
  EXPECT_EQ(got[150], std::vector<std::uint8_t>(9, 0xee));
  for (std::size_t i = 0; i < 5; ++i) EXPECT_EQ(got[151 + i], std::vector<std::uint8_t>{std::uint8_t(i)});
  for (std::size_t i = 0; i < 20; ++i) {
    ASSERT_EQ(got[156 + i].size(), i == 19 ? 59'999u : 60'000u) << i;
    ASSERT_EQ(got[156 + i].front(), std::uint8_t(i));
    ASSERT_EQ(got[156 + i].back(), std::uint8_t(i));
  }

  const auto after = udp::counters();
  EXPECT_EQ(after.datagrams_sent - before.datagrams_sent, 176u);
  EXPECT_GE(after.datagrams_received - before.datagrams_received, 176u);
  if (c.send == udp::SendPath::Single) EXPECT_EQ(after.send_calls - before.send_calls, 176u);
  else EXPECT_LE(after.send_calls - before.send_calls, 9u);

  // Each refusal is told once, however many sends meet the fallen-back path.
  const std::size_t refusals = (c.refuse_segment ? 1 : 0) + (c.refuse_batch ? 1 : 0) + (c.refuse_gro ? 1 : 0);
  EXPECT_EQ(events.with_target(udp::kUdpTarget).size(), refusals);
}

INSTANTIATE_TEST_SUITE_P(
    Paths, UdpPaths,
    ::testing::Values(
        PathCase{"Offload_Coalesced", false, false, false, udp::SendPath::Segmented, udp::ReceivePath::Coalesced},
        PathCase{"Offload_Batched", false, false, true, udp::SendPath::Segmented, udp::ReceivePath::Batched},
        PathCase{"Batch_Coalesced", true, false, false, udp::SendPath::Batched, udp::ReceivePath::Coalesced},
        PathCase{"Batch_Batched", true, false, true, udp::SendPath::Batched, udp::ReceivePath::Batched},
        PathCase{"Single_Coalesced", true, true, false, udp::SendPath::Single, udp::ReceivePath::Coalesced},
        PathCase{"Single_Batched", true, true, true, udp::SendPath::Single, udp::ReceivePath::Batched}),
    [](const auto& info) { return std::string(info.param.name); });

// A ring filled to the last slot leaves the socket possibly holding more; a
// ring not filled means the socket is empty, so a drain loop stops there.
TEST(UdpReceive, ReportsDrainedOnlyOnceTheRingIsNotFull) {
  fault::Guard faults;
  faults.arm(fault::Op::UdpSegment, fault::Script().fail(refusal(), 1000));
  faults.arm(fault::Op::UdpGro, fault::Script().fail(refusal()));
  Socket a, b;
  udp::DatagramSender sender(a.fd());
  udp::DatagramReceiver receiver(b.fd());
  ASSERT_EQ(receiver.path(), udp::ReceivePath::Batched);
  constexpr std::size_t kSlots = udp::DatagramReceiver::kSlots;
  constexpr std::size_t kSent = kSlots + kSlots / 4;  // more than one ring's slots
  ASSERT_EQ(sender.send(run_of(kSent, 100, 100), 100, b.address()).sent, kSent);

  std::size_t got = 0;
  bool saw_full_ring = false;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (got < kSent && std::chrono::steady_clock::now() < until) {
    const std::size_t n = receiver.receive().size();
    got += n;
    if (n == kSlots) saw_full_ring = true;
    EXPECT_EQ(receiver.drained(), n < kSlots) << n;
  }
  EXPECT_EQ(got, kSent);
  EXPECT_TRUE(saw_full_ring);
  EXPECT_TRUE(receiver.drained());
  EXPECT_TRUE(receiver.receive().empty());
  EXPECT_TRUE(receiver.drained());
}

TEST(UdpSend, AnUnreachablePeerLosesDatagramsWithoutFallingBack) {
  Socket a;
  udp::DatagramSender sender(a.fd());
  // An address the socket cannot reach fails every call, as an unroutable
  // peer does: a loss, not a refusal of the path.
  sockaddr_in6 v6{};
  v6.sin6_family = AF_INET6;
  v6.sin6_port = htons(9);
  const udp::Address to{reinterpret_cast<const sockaddr*>(&v6), sizeof v6};
  const auto out = sender.send(run_of(3, 100, 100), 100, to);
  EXPECT_EQ(out.sent, 3u);
  EXPECT_FALSE(out.would_block);
  EXPECT_EQ(sender.path(), udp::SendPath::Segmented);
}

// The route to a peer on this host is the loopback's, and its MTU is the
// one the interface has (as far as an IP datagram, 65,535 bytes at most,
// can use it); a family that has no routes tells nothing.
TEST(UdpRoute, TheLoopbackRouteCarriesTheInterfaceMtu) {
  std::ifstream lo("/sys/class/net/lo/mtu");
  std::size_t lo_mtu = 0;
  if (!(lo >> lo_mtu)) GTEST_SKIP() << "no loopback interface";
  sockaddr_in v4{};
  v4.sin_family = AF_INET;
  v4.sin_port = htons(9);
  v4.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(udp::route_mtu({reinterpret_cast<const sockaddr*>(&v4), sizeof v4}), std::min<std::size_t>(lo_mtu, 65'535));

  sockaddr_un local{};
  local.sun_family = AF_UNIX;
  EXPECT_EQ(udp::route_mtu({reinterpret_cast<const sockaddr*>(&local), sizeof local}), std::nullopt);
  EXPECT_EQ(udp::route_mtu({}), std::nullopt);
}

}  // namespace udp_test
