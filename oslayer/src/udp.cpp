#include "oslayer/udp.hpp"

#include <netinet/in.h>
#include <netinet/udp.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>

#include "oslayer/events.hpp"
#include "oslayer/fault.hpp"

namespace oslayer::udp {

namespace {

// The kernel takes at most this many segments per offloaded send, and their
// sum must fit one IP datagram.
constexpr std::size_t kMaxSegments = 64;
constexpr std::size_t kMaxOffloadBytes = 65'000;
// Datagrams per sendmmsg.
constexpr std::size_t kMaxBatch = 64;

struct AtomicCounters {
  std::atomic<std::uint64_t> send_calls{0};
  std::atomic<std::uint64_t> datagrams_sent{0};
  std::atomic<std::uint64_t> receive_calls{0};
  std::atomic<std::uint64_t> datagrams_received{0};
};

std::atomic<SendPath> send_limit{SendPath::Segmented};
std::atomic<ReceivePath> receive_limit{ReceivePath::Coalesced};

AtomicCounters& shared_counters() {
  static AtomicCounters c;
  return c;
}

void count_send(std::uint64_t datagrams) {
  auto& c = shared_counters();
  c.send_calls.fetch_add(1, std::memory_order_relaxed);
  c.datagrams_sent.fetch_add(datagrams, std::memory_order_relaxed);
}

// The errors by which a system says it does not do what was asked of the
// socket (as opposed to a full buffer or a lost datagram).
bool is_refusal(int err) { return err == EIO || err == EINVAL || err == ENOPROTOOPT; }

std::size_t datagrams_in(std::size_t bytes, std::size_t segment) { return (bytes + segment - 1) / segment; }

msghdr message_to(Address to, iovec* iov, std::size_t iovlen) {
  msghdr m{};
  m.msg_name = const_cast<sockaddr*>(to.addr);
  m.msg_namelen = to.len;
  m.msg_iov = iov;
  m.msg_iovlen = iovlen;
  return m;
}

}  // namespace

std::string_view send_path_name(SendPath path) {
  switch (path) {
    case SendPath::Segmented: return "segmentation offload";
    case SendPath::Batched: return "batched datagrams";
    case SendPath::Single: return "one datagram per call";
  }
  return "unknown";
}

std::string_view receive_path_name(ReceivePath path) {
  switch (path) {
    case ReceivePath::Coalesced: return "receive coalescing";
    case ReceivePath::Batched: return "batched datagrams";
  }
  return "unknown";
}

Counters counters() {
  const auto& c = shared_counters();
  return Counters{c.send_calls.load(std::memory_order_relaxed), c.datagrams_sent.load(std::memory_order_relaxed),
                  c.receive_calls.load(std::memory_order_relaxed),
                  c.datagrams_received.load(std::memory_order_relaxed)};
}

void limit_paths(SendPath send, ReceivePath receive) {
  send_limit.store(send);
  receive_limit.store(receive);
}

std::optional<std::size_t> route_mtu(Address to) {
  if (!to.addr) return std::nullopt;
  const int family = to.addr->sa_family;
  if (family != AF_INET && family != AF_INET6) return std::nullopt;
  const int fd = ::socket(family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::nullopt;
  int mtu = 0;
  socklen_t len = sizeof mtu;
  const bool known = ::connect(fd, to.addr, to.len) == 0 &&
                     ::getsockopt(fd, family == AF_INET ? IPPROTO_IP : IPPROTO_IPV6,
                                  family == AF_INET ? IP_MTU : IPV6_MTU, &mtu, &len) == 0 &&
                     mtu > 0;
  ::close(fd);
  if (!known) return std::nullopt;
  return static_cast<std::size_t>(mtu);
}

// --- sending -----------------------------------------------------------------

DatagramSender::DatagramSender(int fd) : fd_(fd), path_(send_limit.load()) {}

DatagramSender::Outcome DatagramSender::send(std::span<const std::uint8_t> buffer, std::size_t segment, Address to) {
  Outcome out;
  if (segment == 0) return out;
  std::size_t done = 0;
  while (done < buffer.size()) {
    const std::span<const std::uint8_t> rest = buffer.subspan(done);
    const std::size_t left = datagrams_in(rest.size(), segment);
    std::size_t attempted = 1;
    long n = -1;
    switch (path_) {
      case SendPath::Segmented:
        if (left > 1 && segment > kMaxOffloadBytes / 2 && large_batches_) {
          // Offload would carry one datagram this large a call; a batch
          // carries many.
          attempted = std::min(left, kMaxBatch);
          n = send_batched(rest.first(std::min(rest.size(), attempted * segment)), segment, to);
          if (n < 0 && is_refusal(errno)) {
            refuse_large_batches(errno);
            continue;
          }
          break;
        }
        attempted = std::min({left, kMaxSegments, std::max<std::size_t>(kMaxOffloadBytes / segment, 1)});
        n = send_segmented(rest.first(std::min(rest.size(), attempted * segment)), segment, to);
        break;
      case SendPath::Batched:
        attempted = std::min(left, kMaxBatch);
        n = send_batched(rest.first(std::min(rest.size(), attempted * segment)), segment, to);
        break;
      case SendPath::Single:
        n = send_single(rest.first(std::min(rest.size(), segment)), segment, to);
        break;
    }
    if (n < 0) {
      const int err = errno;
      if (err == EAGAIN || err == EWOULDBLOCK) {
        out.would_block = true;
        return out;
      }
      if (err == EINTR) continue;
      if (is_refusal(err) && path_ != SendPath::Single) {
        fall_back(path_ == SendPath::Segmented ? SendPath::Batched : SendPath::Single, err);
        continue;
      }
      // Anything else (an ICMP report, an unreachable route) loses these
      // datagrams, as the network would; the protocol above recovers.
      n = static_cast<long>(attempted);
    }
    const std::size_t sent = static_cast<std::size_t>(n);
    out.sent += sent;
    done += std::min(rest.size(), sent * segment);
  }
  return out;
}

long DatagramSender::send_segmented(std::span<const std::uint8_t> buffer, std::size_t segment, Address to) {
  iovec iov{const_cast<std::uint8_t*>(buffer.data()), buffer.size()};
  msghdr m = message_to(to, &iov, 1);
  const std::size_t count = datagrams_in(buffer.size(), segment);
  alignas(cmsghdr) std::array<char, CMSG_SPACE(sizeof(std::uint16_t))> control{};
  if (count > 1) {
    if (auto d = fault::check(fault::Op::UdpSegment); d.error) {
      errno = EIO;
      return -1;
    }
    m.msg_control = control.data();
    m.msg_controllen = control.size();
    cmsghdr* c = CMSG_FIRSTHDR(&m);
    c->cmsg_level = SOL_UDP;
    c->cmsg_type = UDP_SEGMENT;
    c->cmsg_len = CMSG_LEN(sizeof(std::uint16_t));
    const auto size = static_cast<std::uint16_t>(segment);
    std::memcpy(CMSG_DATA(c), &size, sizeof size);
  }
  const ssize_t n = ::sendmsg(fd_, &m, MSG_DONTWAIT);
  if (n < 0) {
    count_send(0);
    return -1;
  }
  count_send(count);
  return static_cast<long>(count);
}

long DatagramSender::send_batched(std::span<const std::uint8_t> buffer, std::size_t segment, Address to) {
  const std::size_t count = datagrams_in(buffer.size(), segment);
  if (count > 1) {
    if (auto d = fault::check(fault::Op::UdpSendBatch); d.error) {
      errno = EIO;
      return -1;
    }
  }
  std::array<iovec, kMaxBatch> iov{};
  std::array<mmsghdr, kMaxBatch> msgs{};
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t at = i * segment;
    iov[i] = iovec{const_cast<std::uint8_t*>(buffer.data() + at), std::min(segment, buffer.size() - at)};
    msgs[i].msg_hdr = message_to(to, &iov[i], 1);
  }
  const int n = ::sendmmsg(fd_, msgs.data(), static_cast<unsigned>(count), MSG_DONTWAIT);
  count_send(n > 0 ? static_cast<std::uint64_t>(n) : 0);
  return n;
}

long DatagramSender::send_single(std::span<const std::uint8_t> buffer, std::size_t, Address to) {
  const ssize_t n = ::sendto(fd_, buffer.data(), buffer.size(), MSG_DONTWAIT, to.addr, to.len);
  count_send(n >= 0 ? 1 : 0);
  return n < 0 ? -1 : 1;
}

namespace {
void report_send_fallback(SendPath refused, SendPath now, int err) {
  events::emit(events::Level::Info, kUdpTarget, "the system refused a UDP send path; this socket falls back",
               {events::field("refused", send_path_name(refused)), events::field("now", send_path_name(now)),
                events::field("error", std::strerror(err))});
}
}  // namespace

void DatagramSender::refuse_large_batches(int err) {
  report_send_fallback(SendPath::Batched, SendPath::Segmented, err);
  large_batches_ = false;
}

void DatagramSender::fall_back(SendPath to, int err) {
  report_send_fallback(path_, to, err);
  path_ = to;
}

// --- receiving ---------------------------------------------------------------

DatagramReceiver::DatagramReceiver(int fd) : fd_(fd) {
  if (receive_limit.load() == ReceivePath::Batched) return;
  const auto d = fault::check(fault::Op::UdpGro);
  int on = 1;
  if (!d.error && ::setsockopt(fd_, SOL_UDP, UDP_GRO, &on, sizeof on) == 0) {
    path_ = ReceivePath::Coalesced;
  } else {
    const int err = d.error ? ENOPROTOOPT : errno;
    events::emit(events::Level::Info, kUdpTarget, "the system refused UDP receive coalescing on a socket",
                 {events::field("now", receive_path_name(ReceivePath::Batched)),
                  events::field("error", std::strerror(err))});
  }
}

std::span<const DatagramReceiver::Datagram> DatagramReceiver::receive() {
  out_.clear();
  if (ring_.empty()) {
    ring_.resize(kSlots * kSlotSize);
    senders_.resize(kSlots);
  }
  std::array<iovec, kSlots> iov{};
  std::array<mmsghdr, kSlots> msgs{};
  using Control = std::array<char, CMSG_SPACE(sizeof(int))>;
  alignas(cmsghdr) std::array<Control, kSlots> control{};
  for (std::size_t i = 0; i < kSlots; ++i) {
    iov[i] = iovec{ring_.data() + i * kSlotSize, kSlotSize};
    msghdr& m = msgs[i].msg_hdr;
    m.msg_name = &senders_[i];
    m.msg_namelen = sizeof(sockaddr_storage);
    m.msg_iov = &iov[i];
    m.msg_iovlen = 1;
    if (path_ == ReceivePath::Coalesced) {
      m.msg_control = control[i].data();
      m.msg_controllen = control[i].size();
    }
  }
  const int n = ::recvmmsg(fd_, msgs.data(), static_cast<unsigned>(kSlots), MSG_DONTWAIT, nullptr);
  auto& c = shared_counters();
  c.receive_calls.fetch_add(1, std::memory_order_relaxed);
  drained_ = n < static_cast<int>(kSlots);
  if (n <= 0) return {};
  for (int i = 0; i < n; ++i) {
    const msghdr& m = msgs[static_cast<std::size_t>(i)].msg_hdr;
    // A datagram larger than a slot is no QUIC packet we could use.
    if ((m.msg_flags & MSG_TRUNC) != 0) continue;
    const std::size_t len = msgs[static_cast<std::size_t>(i)].msg_len;
    std::size_t segment = len;
    for (cmsghdr* h = CMSG_FIRSTHDR(&m); h; h = CMSG_NXTHDR(const_cast<msghdr*>(&m), h)) {
      if (h->cmsg_level == SOL_UDP && h->cmsg_type == UDP_GRO) {
        int size = 0;
        std::memcpy(&size, CMSG_DATA(h), sizeof size);
        if (size > 0) segment = static_cast<std::size_t>(size);
      }
    }
    const std::uint8_t* base = ring_.data() + static_cast<std::size_t>(i) * kSlotSize;
    const Address from{reinterpret_cast<const sockaddr*>(&senders_[static_cast<std::size_t>(i)]), m.msg_namelen};
    for (std::size_t at = 0; at < len; at += segment) {
      out_.push_back(Datagram{std::span<const std::uint8_t>(base + at, std::min(segment, len - at)), from});
    }
  }
  c.datagrams_received.fetch_add(out_.size(), std::memory_order_relaxed);
  return out_;
}

}  // namespace oslayer::udp
