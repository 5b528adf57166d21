#pragma once
// Datagram I/O in batches on a UDP socket that someone else owns (an Asio
// socket's native handle): many datagrams per system call each way.
//
// Sending packs a run of same-size datagrams (the last may be shorter) into
// one buffer and hands it over by the best path the system accepts:
// segmentation offload (one sendmsg with UDP_SEGMENT), then sendmmsg, then
// one datagram per call. On the offload path, datagrams too large for two
// to share one offloaded send go out by sendmmsg, unless that was refused. A refusal (EIO, EINVAL, ENOPROTOOPT) moves the
// socket to the next path for good, and that is logged once. Receiving
// drains the socket with recvmmsg into a ring of buffers, with UDP_GRO where
// the system offers it (a coalesced buffer is split by the segment size the
// kernel reports).
//
// Fault seam: Op::UdpSegment refuses segmentation offload, Op::UdpSendBatch
// refuses sendmmsg, Op::UdpGro refuses to turn on receive coalescing.
//
// Neither class is thread-safe; a socket's owner drives both from one strand.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include <sys/socket.h>

namespace oslayer::udp {

enum class SendPath : std::uint8_t { Segmented, Batched, Single };
enum class ReceivePath : std::uint8_t { Coalesced, Batched };

std::string_view send_path_name(SendPath path);
std::string_view receive_path_name(ReceivePath path);

// The target of the fallback messages.
inline constexpr std::string_view kUdpTarget = "oslayer::udp";

// Process-wide counts of the calls and datagrams, for benchmarks.
struct Counters {
  std::uint64_t send_calls = 0;
  std::uint64_t datagrams_sent = 0;
  std::uint64_t receive_calls = 0;
  std::uint64_t datagrams_received = 0;
};
Counters counters();

// For test runs of whole programs on one path: sockets set up afterwards
// start no better than these (a socket still falls back further on a
// refusal). Process-wide.
void limit_paths(SendPath send, ReceivePath receive);

// A peer address as the socket calls take it.
struct Address {
  const sockaddr* addr = nullptr;
  socklen_t len = 0;
};

// The MTU the system's route to `to` carries (for a peer on this host, the
// loopback's), asked of a scratch socket connected to it: no datagram is
// sent. None when the system cannot tell.
std::optional<std::size_t> route_mtu(Address to);

class DatagramSender {
 public:
  struct Outcome {
    std::size_t sent = 0;     // datagrams that left (or were lost to an error)
    bool would_block = false;  // the socket's buffer is full: wait writable, send the rest
  };

  explicit DatagramSender(int fd);

  // Sends `buffer` as datagrams of `segment` bytes each (the last one may be
  // shorter) to `to`. Errors other than a full buffer are losses, as on the
  // wire: those datagrams count as sent.
  Outcome send(std::span<const std::uint8_t> buffer, std::size_t segment, Address to);

  SendPath path() const { return path_; }

 private:
  // Datagrams sent from `buffer`, or -1 with errno set.
  long send_segmented(std::span<const std::uint8_t> buffer, std::size_t segment, Address to);
  long send_batched(std::span<const std::uint8_t> buffer, std::size_t segment, Address to);
  long send_single(std::span<const std::uint8_t> buffer, std::size_t segment, Address to);
  void fall_back(SendPath to, int err);
  void refuse_large_batches(int err);

  int fd_;
  SendPath path_ = SendPath::Segmented;
  bool large_batches_ = true;  // sendmmsg for runs of datagrams offload takes one at a time
};

class DatagramReceiver {
 public:
  struct Datagram {
    std::span<const std::uint8_t> bytes;
    Address from;
  };

  // Datagrams (or coalesced runs of them) one receive() takes at most.
  // The ring is written afresh by every call and read right after, so it
  // is kept small enough to stay in the cache: larger, the copy out of the
  // kernel mostly waits on memory.
  static constexpr std::size_t kSlots = 8;

  // Turns on receive coalescing where the system offers it.
  explicit DatagramReceiver(int fd);

  // What the socket holds now, up to one ring's worth, without waiting:
  // empty when there is nothing (or on an error, such as an ICMP report).
  // The views stay valid until the next call.
  std::span<const Datagram> receive();

  // True when the last receive() left the socket empty (it filled fewer
  // slots than the ring holds, or found nothing): a drain loop can stop
  // without another call that would only find nothing.
  bool drained() const { return drained_; }

  ReceivePath path() const { return path_; }

 private:
  static constexpr std::size_t kSlotSize = 65'536;

  int fd_;
  ReceivePath path_ = ReceivePath::Batched;
  bool drained_ = false;
  std::vector<std::uint8_t> ring_;
  std::vector<sockaddr_storage> senders_;
  std::vector<Datagram> out_;
};

}  // namespace oslayer::udp
