/*
 * Carries Windows-style named pipes over Unix domain stream sockets. A pipe name is stripped of
 * its prefix, escaped and, when too long, shortened with a digest, then placed in a private
 * folder; connecting and listening both go through that one mapping, so the two ends meet at the
 * same file. Clients share one connect step and get either a coroutine stream on an asio executor
 * or a blocking one built on poll. A listener owns its socket file as well as its descriptor and
 * removes both on close. Time limits are absolute points in time, and the folder override is
 * process-wide state behind a mutex.
 */
#include "oslayer/pipe.hpp"

#include "oslayer/dirs.hpp"

#include <gnutls/crypto.h>
#include <gnutls/gnutls.h>

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstring>
#include <mutex>
#include <thread>
#include <tuple>
#include <vector>

#include <asio/experimental/as_tuple.hpp>
#include <asio/buffer.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "oslayer/env.hpp"
#include "oslayer/fault.hpp"
#include "oslayer/lock.hpp"

namespace oslayer::pipe {

namespace {

constexpr std::string_view kPipePrefix = R"(\\.\pipe\)";
// sun_path holds 108 bytes with the terminating zero.
constexpr std::size_t kMaxSocketPath = sizeof(sockaddr_un::sun_path) - 1;
// The readable start of a shortened name. With the "#" and 32 hex digits a shortened name is at
// most 40 + 1 + 32 = 73 bytes, so it fits the 107 usable bytes for a folder of up to 33 bytes and
// its separator.
constexpr std::size_t kHashedPrefixBytes = 40;

struct DirSetting {
  std::mutex mutex;
  std::optional<std::filesystem::path> dir;
};

DirSetting& dir_setting() {
  static DirSetting s;
  return s;
}

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// "%" is escaped so that an escape cannot be confused with literal text, and "#" so that a plain
// name cannot look like a shortened one, where "#" comes before the digest. Bytes from 0x80 up
// pass through, which keeps UTF-8 names readable.
bool needs_escape(unsigned char c) {
  return c < 0x20 || c == 0x7F || c == '%' || c == '/' || c == '\\' || c == '#';
}

// Makes one file name out of any pipe name: "Foo/Bar" becomes "foo%2Fbar". Names differing only in
// ASCII case give the same result; other differences survive. "." and ".." need their own cases
// because neither has a character that needs_escape picks, yet both would name folders. An empty
// name stays empty, and socket_path refuses it beforehand.
std::string escape_name(std::string_view name) {
  if (name == ".") return "%2E";
  if (name == "..") return "%2E%2E";
  std::string out;
  out.reserve(name.size());
  for (char ch : name) {
    const auto c = static_cast<unsigned char>(ch);
    if (needs_escape(c)) {
      fmt::format_to(std::back_inserter(out), "%{:02X}", c);
    } else {
      out.push_back(ascii_lower(ch));
    }
  }
  return out;
}

// Only the first 16 of the 32 digest bytes are printed, two digits each, giving 32 characters.
std::string sha256_hex32(std::string_view data) {
  std::array<std::uint8_t, 32> digest{};
  // SHA-256 cannot fail on in-memory data; a failure leaves a zero digest,
  // which still names one socket consistently.
  (void)gnutls_hash_fast(GNUTLS_DIG_SHA256, data.data(), data.size(), digest.data());
  std::string out;
  for (std::size_t i = 0; i < 16; ++i) fmt::format_to(std::back_inserter(out), "{:02x}", digest[i]);
  return out;
}

IoResult<void> check_private_dir(const std::filesystem::path& dir) {
  return dirs::check_private_dir(dir, "pipe folder");
}

IoError from_asio(const asio::error_code& ec) {
  // Tested ahead of the category, since asio's timed_out is itself a system error and would
  // otherwise leave through the errno branch. Codes of asio's own categories have no errno
  // meaning, so they keep only their text.
  if (ec == asio::error::timed_out) return IoError::with_text(IoErrorKind::TimedOut, "pipe operation timed out");
  if (ec.category() == asio::system_category()) return IoError::from_errno(ec.value());
  return IoError::with_text(IoErrorKind::Other, ec.message());
}

// Runs op until it completes or the deadline passes; expiry cancels it and
// reports timed_out.
template <class... R>
asio::awaitable<std::tuple<asio::error_code, R...>> until(asio::awaitable<std::tuple<asio::error_code, R...>> op,
                                                           Clock::time_point deadline) {
  using namespace asio::experimental::awaitable_operators;
  if (deadline == kNoDeadline) co_return co_await std::move(op);
  asio::steady_timer timer(co_await asio::this_coro::executor, deadline);
  // as_tuple matters on both sides: the || operator waits for the first operation that succeeds,
  // and a thrown error would not count as one. As a plain value, a failed op ends the wait at once
  // instead of lasting until the timer fires.
  auto r = co_await (std::move(op) || timer.async_wait(asio::experimental::as_tuple(asio::use_awaitable)));
  if (r.index() == 1) co_return std::tuple<asio::error_code, R...>{asio::error::timed_out, R{}...};
  co_return std::get<0>(std::move(r));
}

// False when the path would leave no room for the terminating zero. The memset supplies that zero,
// so the copy takes only the path's own bytes.
bool fill_address(const std::filesystem::path& path, sockaddr_un& addr) {
  const std::string& p = path.native();
  if (p.size() > kMaxSocketPath) return false;
  std::memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, p.data(), p.size());
  return true;
}

// Owns one descriptor and closes it on every early return. Moving or release() leaves -1 behind,
// which the destructor skips, so the descriptor has one owner at a time.
struct Fd {
  int fd = -1;
  explicit Fd(int f) : fd(f) {}
  Fd(Fd&& other) noexcept : fd(std::exchange(other.fd, -1)) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
  int release() { return std::exchange(fd, -1); }
};

// Non-blocking from the start: a connect to a full accept queue then returns EAGAIN instead of
// hanging, and the blocking stream can enforce its deadlines with poll.
int new_socket() { return ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0); }

// errno of a connect, or 0.
int try_connect(int fd, const sockaddr_un& addr) {
  int rc;
  do {
    rc = ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
  } while (rc != 0 && errno == EINTR);
  return rc == 0 ? 0 : errno;
}

}  // namespace

void set_socket_dir(std::optional<std::filesystem::path> dir) {
  DirSetting& s = dir_setting();
  std::lock_guard lock(s.mutex);
  s.dir = std::move(dir);
}

// Tries three places in order. A folder given to set_socket_dir is binding: if it fails the check,
// the caller gets the error and no other place is tried. XDG_RUNTIME_DIR is only a preference, and
// a failed check moves on to a per-user folder under the temporary one. Both ends of a pipe must
// arrive at the same folder to meet.
IoResult<std::filesystem::path> socket_dir() {
  std::optional<std::filesystem::path> set;
  {
    // Copied under the lock, so the file system checks below run without holding it.
    DirSetting& s = dir_setting();
    std::lock_guard lock(s.mutex);
    set = s.dir;
  }
  if (set) {
    if (auto r = check_private_dir(*set); !r) return std::unexpected(r.error());
    return *set;
  }
  if (auto rt = env::variable("XDG_RUNTIME_DIR"); rt && !rt->empty()) {
    const std::filesystem::path dir(*rt);
    if (check_private_dir(dir)) return dir;
  }
  const auto dir = env::temp_dir() / fmt::format("vesk-pipes-{}", ::geteuid());
  if (auto r = dirs::ensure_private_dir(dir, "pipe folder"); !r) return std::unexpected(r.error());
  return dir;
}

std::string_view bare_name(std::string_view pipe_name) {
  if (pipe_name.size() < kPipePrefix.size()) return pipe_name;
  for (std::size_t i = 0; i < kPipePrefix.size(); ++i) {
    // Only the input is folded, as the prefix constant is already lower case. A name without the
    // full prefix is returned unchanged, so the short and the long form of a name lead to the same
    // socket.
    if (ascii_lower(pipe_name[i]) != kPipePrefix[i]) return pipe_name;
  }
  return pipe_name.substr(kPipePrefix.size());
}

// Uses the escaped name as it is when folder, separator and name fit in the limit, otherwise a
// start of it plus "#" and the digest. The digest covers the whole escaped name, so spellings that
// differ only in ASCII case still share a socket. dir_length is part of the decision: the same
// name may be shortened in one folder and not in another.
std::string socket_file_name(std::string_view pipe_name, std::size_t dir_length) {
  std::string escaped = escape_name(bare_name(pipe_name));
  if (dir_length + 1 + escaped.size() <= kMaxSocketPath) return escaped;
  // Keep a readable start, cut neither inside a "%XX" nor inside a UTF-8
  // sequence; the digest keeps long names apart.
  std::size_t cut = std::min(kHashedPrefixBytes, escaped.size());
  // Steps back to a clean boundary. With "%2F" at bytes 38 to 40, a cut at 40 sees "%" two bytes
  // back and one at 39 sees it one byte back; 38 is accepted, and the whole escape is left out.
  // When cut equals the size, escaped[cut] is the string's terminating zero, which is valid to
  // read.
  while (cut > 0) {
    const auto c = static_cast<unsigned char>(escaped[cut]);
    const bool in_escape = (cut >= 1 && escaped[cut - 1] == '%') || (cut >= 2 && escaped[cut - 2] == '%');
    if (!in_escape && (c & 0xC0) != 0x80) break;
    --cut;
  }
  return escaped.substr(0, cut) + "#" + sha256_hex32(escaped);
}

IoResult<std::filesystem::path> socket_path(std::string_view pipe_name) {
  if (bare_name(pipe_name).empty())
    return std::unexpected(IoError::from_os_code(win_error::kInvalidParameter, "pipe name is empty"));
  auto dir = socket_dir();
  if (!dir) return std::unexpected(dir.error());
  auto path = *dir / socket_file_name(pipe_name, dir->native().size());
  // Shortening bounds the name but not the folder, so a long folder can still exceed the limit.
  // Callers of fill_address rely on this check and ignore its result.
  if (path.native().size() > kMaxSocketPath)
    return std::unexpected(IoError::from_os_code(
        win_error::kInvalidParameter, fmt::format("pipe folder {} is too long for a socket path", dir->string())));
  return path;
}

bool is_current_user_or_local_system(const PeerIdentity& peer) {
  return peer.uid == ::geteuid() || peer.uid == 0;
}

// Zero means the end of the stream, except for an empty buffer, which returns zero without
// touching the socket.
asio::awaitable<IoResult<std::size_t>> Stream::read_some(file::MutableBytes buf, Clock::time_point deadline) {
  if (buf.empty()) co_return std::size_t{0};
  auto [ec, n] = co_await until(
      socket_.async_read_some(asio::buffer(buf.data(), buf.size()), asio::experimental::as_tuple(asio::use_awaitable)),
      deadline);
  if (ec == asio::error::eof) co_return std::size_t{0};
  if (ec) co_return std::unexpected(from_asio(ec));
  co_return n;
}

// The deadline is one point in time for the whole buffer and does not start again with each piece.
// On an error or an early end, the bytes already read are in buf, but their number is not
// reported.
asio::awaitable<IoResult<void>> Stream::read_exact(file::MutableBytes buf, Clock::time_point deadline) {
  std::size_t done = 0;
  while (done < buf.size()) {
    auto n = co_await read_some(buf.subspan(done), deadline);
    if (!n) co_return std::unexpected(n.error());
    if (*n == 0)
      co_return std::unexpected(IoError::with_text(IoErrorKind::UnexpectedEof, "failed to fill whole buffer"));
    done += *n;
  }
  co_return IoResult<void>{};
}

// Gathers the parts into as few writes as the socket accepts, resuming wherever a short write
// stopped. The span refers to the caller's memory, so the parts and their bytes must stay alive
// until the coroutine finishes.
asio::awaitable<IoResult<void>> Stream::write_all(std::span<const file::Bytes> parts, Clock::time_point deadline) {
  std::size_t part = 0;    // first part with bytes left
  std::size_t offset = 0;  // bytes of that part already written
  std::vector<asio::const_buffer> window;
  for (;;) {
    // Also steps over empty parts, whose size equals the offset of 0, so a call with nothing to
    // send ends here without a write.
    while (part < parts.size() && offset == parts[part].size()) {
      ++part;
      offset = 0;
    }
    if (part == parts.size()) co_return IoResult<void>{};

    // An injected fault either fails the write or caps this round's bytes. A cap of 0 leaves the
    // window empty and ends in the WriteZero error below.
    std::size_t limit = SIZE_MAX;
    if (auto d = fault::check(fault::Op::Write, name_)) {
      if (d.error) co_return std::unexpected(*d.error);
      if (d.max_bytes) limit = *d.max_bytes;
    }
    window.clear();
    std::size_t offered = 0;
    for (std::size_t i = part; i < parts.size() && window.size() < IOV_MAX && offered < limit; ++i) {
      const std::size_t skip = i == part ? offset : 0;
      const std::size_t len = std::min(parts[i].size() - skip, limit - offered);
      if (len == 0) continue;
      window.emplace_back(parts[i].data() + skip, len);
      offered += len;
    }
    std::size_t n = 0;
    if (offered > 0) {
      auto [ec, written] =
          co_await until(socket_.async_write_some(window, asio::experimental::as_tuple(asio::use_awaitable)), deadline);
      if (ec) co_return std::unexpected(from_asio(ec));
      n = written;
    }
    if (n == 0) co_return std::unexpected(IoError::with_text(IoErrorKind::WriteZero, "write_vectored wrote 0 bytes"));
    // Moves the position on by what was written. With parts of 3 and 5 bytes and n = 4, the first
    // step takes 3 and enters the second part, the next takes 1, and the following round offers
    // that part from offset 1.
    while (n > 0) {
      const std::size_t step = std::min(n, parts[part].size() - offset);
      offset += step;
      n -= step;
      if (offset == parts[part].size()) {
        ++part;
        offset = 0;
      }
    }
  }
}

// The kernel records these credentials when the connection is set up, so they do not come from
// anything the peer sends.
IoResult<PeerIdentity> Stream::peer_identity() const {
  ucred cred{};
  socklen_t len = sizeof cred;
  if (::getsockopt(const_cast<Socket&>(socket_).native_handle(), SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0)
    return std::unexpected(IoError::last_os_error());
  return PeerIdentity{static_cast<std::int32_t>(cred.pid), static_cast<std::uint32_t>(cred.uid)};
}

void Stream::close() {
  asio::error_code ignored;
  socket_.close(ignored);
}

// The connected socket of a pipe client, with the system's connect errors
// in the pipe's own classes.
IoResult<Fd> connect_socket(std::string_view pipe_name) {
  if (auto d = fault::check(fault::Op::PipeConnect, pipe_name); d.error) return std::unexpected(*d.error);
  auto path = socket_path(pipe_name);
  if (!path) return std::unexpected(path.error());
  sockaddr_un addr{};
  fill_address(*path, addr);  // socket_path checked the length
  Fd fd(new_socket());
  if (fd.fd < 0) return std::unexpected(IoError::last_os_error());
  switch (const int err = try_connect(fd.fd, addr)) {
    case 0: return fd;
    // A socket file whose listener is gone: the pipe does not exist.
    case ECONNREFUSED:
      return std::unexpected(IoError::from_os_code(win_error::kFileNotFound, std::strerror(err)));
    // A non-blocking connect to a full accept queue.
    case EAGAIN: return std::unexpected(IoError::from_os_code(win_error::kPipeBusy, "All pipe instances are busy."));
    default: return std::unexpected(IoError::from_errno(err));
  }
}

IoResult<Stream> connect(const asio::any_io_executor& ex, std::string_view pipe_name) {
  auto connected = connect_socket(pipe_name);
  if (!connected) return std::unexpected(connected.error());
  Fd& fd = *connected;
  Stream::Socket socket(ex);
  asio::error_code ec;
  socket.assign(asio::local::stream_protocol(), fd.fd, ec);
  if (ec) return std::unexpected(from_asio(ec));
  // Given up only after assign succeeded: until then Fd closes the descriptor, afterwards the asio
  // socket does, and it is closed once either way.
  fd.release();
  return Stream(std::move(socket), std::string(pipe_name));
}

SyncStream::SyncStream(SyncStream&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), name_(std::move(other.name_)) {}

SyncStream& SyncStream::operator=(SyncStream&& other) noexcept {
  if (this != &other) {
    close();
    fd_ = std::exchange(other.fd_, -1);
    name_ = std::move(other.name_);
  }
  return *this;
}

void SyncStream::close() {
  if (fd_ >= 0) ::close(std::exchange(fd_, -1));
}

IoResult<PeerIdentity> SyncStream::peer_identity() const {
  ucred cred{};
  socklen_t len = sizeof cred;
  if (::getsockopt(fd_, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return std::unexpected(IoError::last_os_error());
  return PeerIdentity{static_cast<std::int32_t>(cred.pid), static_cast<std::uint32_t>(cred.uid)};
}

namespace {

// Waits until the socket is ready for `events` or the deadline passes;
// false on time-out, an errno in `err` on failure.
bool wait_ready(int fd, short events, Clock::time_point deadline, int& err) {
  for (;;) {
    const auto now = Clock::now();
    if (now >= deadline) return false;
    // Rounded up, since 0.4 ms cut to 0 would make poll return at once and this loop spin until
    // the deadline. The cap keeps the value within poll's int; a longer wait simply goes round
    // again.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count();
    pollfd p{fd, events, 0};
    const int rc = ::poll(&p, 1, static_cast<int>(std::min<std::int64_t>(left, 1 << 30)));
    if (rc > 0) return true;
    if (rc < 0 && errno != EINTR) {
      err = errno;
      // True also covers a failed poll, so callers must look at err before they retry the
      // transfer.
      return true;
    }
  }
}

std::int32_t transfer_error(int err) {
  if (err == EPIPE || err == ECONNRESET || err == ENOTCONN) return kWinBrokenPipe;
  // Falls back to the raw errno when there is no mapped code, because 0 in a Transfer stands for
  // no error.
  const std::int32_t code = IoError::from_errno(err).os_code;
  return code != 0 ? code : err;
}

// An injected failure as a transfer error; one without a code is a general
// failure (31), never a clean end of the stream.
std::int32_t injected_error(const IoError& e) { return e.os_code != 0 ? e.os_code : 31; }

}  // namespace

// Tries the socket first and polls only when it would block, so data already there is returned
// even after the deadline. For a non-empty buffer, zero bytes with no error and no time-out means
// the peer closed its end.
SyncStream::Transfer SyncStream::read_some(file::MutableBytes buf, Clock::time_point deadline) {
  if (auto d = fault::check(fault::Op::PipeRead, name_); d.error) return {0, injected_error(*d.error), false};
  for (;;) {
    const ssize_t n = ::recv(fd_, buf.data(), buf.size(), 0);
    if (n >= 0) return {static_cast<std::size_t>(n), 0, false};
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return {0, transfer_error(errno), false};
    int err = 0;
    if (!wait_ready(fd_, POLLIN, deadline, err)) return {0, 0, true};
    if (err != 0) return {0, transfer_error(err), false};
  }
}

SyncStream::Transfer SyncStream::write_some(file::Bytes data, Clock::time_point deadline) {
  if (auto d = fault::check(fault::Op::PipeWrite, name_); d.error) return {0, injected_error(*d.error), false};
  for (;;) {
    // MSG_NOSIGNAL turns a write to a closed peer into EPIPE; without it SIGPIPE would by default
    // end the process. The count may be less than data.size(), and the caller sends the rest.
    const ssize_t n = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
    if (n >= 0) return {static_cast<std::size_t>(n), 0, false};
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return {0, transfer_error(errno), false};
    int err = 0;
    if (!wait_ready(fd_, POLLOUT, deadline, err)) return {0, 0, true};
    if (err != 0) return {0, transfer_error(err), false};
  }
}

IoResult<SyncStream> connect_sync(std::string_view pipe_name) {
  auto connected = connect_socket(pipe_name);
  if (!connected) return std::unexpected(connected.error());
  return SyncStream(connected->release(), std::string(pipe_name));
}

bool wait_named_pipe(std::string_view pipe_name, std::chrono::milliseconds timeout) {
  auto path = socket_path(pipe_name);
  if (!path) return false;
  std::error_code ec;
  if (!std::filesystem::exists(*path, ec)) return false;
  std::this_thread::sleep_for(timeout);
  return true;
}

// The folder lock is held until return, past listen and not just bind. A bound socket that does
// not listen yet refuses connections just like a stale one, so another creator probing in that gap
// would remove it.
IoResult<Listener> Listener::create(const asio::any_io_executor& ex, std::string_view pipe_name, int backlog) {
  auto path = socket_path(pipe_name);
  if (!path) return std::unexpected(path.error());
  sockaddr_un addr{};
  fill_address(*path, addr);
  // Creators of one folder take turns, so two of them never both find a
  // stale socket, remove it and each bind one of their own.
  auto turn = lock::FileLock::acquire(path->parent_path() / ".vesk-pipes.lock", lock::LockKind::Exclusive,
                                      std::chrono::seconds(10));
  if (!turn) return std::unexpected(turn.error());

  Fd fd(new_socket());
  if (fd.fd < 0) return std::unexpected(IoError::last_os_error());
  const auto taken = [&] {
    return IoError::from_os_code(win_error::kAccessDenied,
                                 fmt::format("pipe {} already exists", std::string(pipe_name)));
  };
  // At most two binds: the first may find a stale file and clear it, and a second failure is
  // final.
  for (int attempt = 0;; ++attempt) {
    if (::bind(fd.fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0) break;
    if (errno != EADDRINUSE || attempt > 0) return std::unexpected(IoError::last_os_error());
    // Something has the name: a live listener keeps it; a socket nobody
    // listens on any more is replaced; any other file is left alone.
    struct stat st {};
    if (::lstat(path->c_str(), &st) == 0 && !S_ISSOCK(st.st_mode)) return std::unexpected(taken());
    Fd probe(new_socket());
    if (probe.fd < 0) return std::unexpected(IoError::last_os_error());
    const int err = try_connect(probe.fd, addr);
    // Only a refusal or a vanished file allows the retry. Any other outcome, including EAGAIN from
    // a full accept queue, counts as a live listener.
    if (err != ECONNREFUSED && err != ENOENT) return std::unexpected(taken());
    if (::unlink(path->c_str()) != 0 && errno != ENOENT) return std::unexpected(IoError::last_os_error());
  }
  if (::listen(fd.fd, backlog) != 0) {
    // Saved first, as unlink may overwrite errno. From here on, each failure also removes the
    // file, because closing a bound socket leaves its name in the folder.
    const int err = errno;
    (void)::unlink(path->c_str());
    return std::unexpected(IoError::from_errno(err));
  }
  // Remembered so that close() can tell this listener's file from one put at the same path later.
  auto id = file::file_id(*path);
  if (!id) {
    (void)::unlink(path->c_str());
    return std::unexpected(id.error());
  }
  Acceptor acceptor(ex);
  asio::error_code ec;
  acceptor.assign(asio::local::stream_protocol(), fd.fd, ec);
  if (ec) {
    (void)::unlink(path->c_str());
    return std::unexpected(from_asio(ec));
  }
  fd.release();
  return Listener(std::move(acceptor), std::string(pipe_name), std::move(*path), *id);
}

Listener& Listener::operator=(Listener&& other) noexcept {
  if (this != &other) {
    // Shuts down the listener held so far, socket file included, before its path and id are
    // overwritten.
    close();
    acceptor_ = std::move(other.acceptor_);
    name_ = std::move(other.name_);
    path_ = std::move(other.path_);
    id_ = other.id_;
  }
  return *this;
}

asio::awaitable<IoResult<Stream>> Listener::accept(Clock::time_point deadline) {
  Stream::Socket peer(acceptor_.get_executor());
  auto [ec] = co_await until(acceptor_.async_accept(peer, asio::experimental::as_tuple(asio::use_awaitable)), deadline);
  if (ec) co_return std::unexpected(from_asio(ec));
  co_return Stream(std::move(peer), name_);
}

void Listener::close() {
  // Makes a repeated close, or one on a moved-from listener, do nothing, so it cannot remove a
  // file that now belongs to another listener.
  if (!acceptor_.is_open()) return;
  // Removed while still listening: no other creator replaces a live
  // socket, so the file removed here is certainly this listener's own.
  if (auto id = file::file_id(path_); id && *id == id_) (void)::unlink(path_.c_str());
  asio::error_code ignored;
  acceptor_.close(ignored);
}

}  // namespace oslayer::pipe
