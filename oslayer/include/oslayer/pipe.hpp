#pragma once
// Local named pipes, as Unix-domain stream sockets in a private folder.
//
// Names: "\\.\pipe\NAME" (prefix matched ignoring ASCII case) and a bare NAME
// are the same pipe. NAME becomes a socket file in socket_dir():
//   - ASCII letters are folded to lower case (pipe names ignore case);
//   - "%", "/", "\", "#", control bytes and the names "." and ".." are
//     written as "%XX" (upper-case hex), so no name leaves the folder and
//     different names stay different;
//   - a path too long for a socket address (107 bytes) becomes the first
//     bytes of the escaped name, "#" and 32 hex digits of its SHA-256.
// The abstract socket namespace is never used: it has no access control.
//
// The folder: the one given to set_socket_dir, else $XDG_RUNTIME_DIR, else
// "vesk-pipes-{uid}" in the temporary folder (created 0700 when missing).
// It must be a folder (not a link) owned by this process's effective user
// with mode 0700, since another user could have created it first; otherwise
// pipes fail with access denied (5). A runtime folder failing the check is
// passed over for the temporary one.
//
// Client:
//   auto s = oslayer::pipe::connect(ex, R"(\\.\pipe\vesk-agent-S-1-5-18)");
//     missing name or no listener: file not found (2), at once
//     listener's queue full: pipe busy (231), at once
//     no access: access denied (5)
//   auto who = s->peer_identity();   // the server's pid and uid at listen
//   co_await s->write_all(parts, deadline);
//   co_await s->read_some(buf, deadline);
// Server:
//   auto l = oslayer::pipe::Listener::create(ex, name);   // first instance only
//   auto s = co_await l->accept();
//
// Every operation of a Stream or Listener runs on its executor; deadlines
// give TimedOut. A Stream has no empty state, so a task returning one is
// awaited inside another task rather than co_spawned on its own (co_spawn
// needs a default-constructible result). Writes consult the Write fault hook with the pipe name, and
// connects the PipeConnect hook.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/local/stream_protocol.hpp>

#include "oslayer/file.hpp"
#include "oslayer/io_error.hpp"

namespace oslayer::pipe {

using Clock = std::chrono::steady_clock;
inline constexpr Clock::time_point kNoDeadline = Clock::time_point::max();

// The socket folder for tests; nullopt goes back to the default.
void set_socket_dir(std::optional<std::filesystem::path> dir);
// The socket folder after the checks above.
IoResult<std::filesystem::path> socket_dir();

// NAME of "\\.\pipe\NAME"; any other text is returned as it is.
std::string_view bare_name(std::string_view pipe_name);
// The socket's file name for a pipe name in a folder whose path has
// `dir_length` bytes (see the rules above).
std::string socket_file_name(std::string_view pipe_name, std::size_t dir_length);
// The socket's full path; InvalidInput for an empty name or a folder too
// long for any socket path.
IoResult<std::filesystem::path> socket_path(std::string_view pipe_name);

// Who is at the other end, as the kernel recorded it (for a server: when it
// started listening).
struct PeerIdentity {
  std::int32_t pid = 0;
  std::uint32_t uid = 0;
};
// The peer runs as this process's effective user or as root (LocalSystem).
bool is_current_user_or_local_system(const PeerIdentity& peer);

// One connected end.
class Stream {
 public:
  using Socket = asio::local::stream_protocol::socket;

  Stream(Socket socket, std::string name) : socket_(std::move(socket)), name_(std::move(name)) {}

  // Reads at least one byte; 0 when the peer has closed its end.
  asio::awaitable<IoResult<std::size_t>> read_some(file::MutableBytes buf,
                                                   Clock::time_point deadline = kNoDeadline);
  // Fills buf; UnexpectedEof "failed to fill whole buffer" when the peer
  // closes first.
  asio::awaitable<IoResult<void>> read_exact(file::MutableBytes buf,
                                             Clock::time_point deadline = kNoDeadline);
  // Writes every part in order with gathering writes (what is left of all
  // parts offered at once), resuming after short writes; a write that
  // accepts 0 bytes fails with WriteZero "write_vectored wrote 0 bytes".
  // There is nothing to flush afterwards.
  asio::awaitable<IoResult<void>> write_all(std::span<const file::Bytes> parts,
                                            Clock::time_point deadline = kNoDeadline);

  IoResult<PeerIdentity> peer_identity() const;
  // The pipe name this stream was opened with (or accepted on).
  const std::string& name() const { return name_; }
  Socket& socket() { return socket_; }
  void close();

 private:
  Socket socket_;
  std::string name_;
};

// Connects to a pipe without waiting (see the error classes above).
IoResult<Stream> connect(const asio::any_io_executor& ex, std::string_view pipe_name);

// A client end for hosts with no thread or event loop of ours (the shell
// extension inside a file manager): every call returns by its deadline,
// waiting with poll on a non-blocking socket. Transfers report the
// Windows-class error instead of an IoError, as the callers' texts need it.
class SyncStream {
 public:
  struct Transfer {
    std::size_t bytes = 0;       // 0 with no error: the peer closed its end (reads)
    std::int32_t win_error = 0;  // broken pipe (109) when the peer is gone
    bool timed_out = false;
  };

  SyncStream(SyncStream&& other) noexcept;
  SyncStream& operator=(SyncStream&& other) noexcept;
  SyncStream(const SyncStream&) = delete;
  SyncStream& operator=(const SyncStream&) = delete;
  ~SyncStream() { close(); }

  // Reads what has arrived, waiting for at least one byte until the deadline.
  Transfer read_some(file::MutableBytes buf, Clock::time_point deadline);
  // Writes what the pipe takes now, waiting for room until the deadline.
  Transfer write_some(file::Bytes data, Clock::time_point deadline);
  IoResult<PeerIdentity> peer_identity() const;
  const std::string& name() const { return name_; }
  void close();

 private:
  friend IoResult<SyncStream> connect_sync(std::string_view pipe_name);
  SyncStream(int fd, std::string name) : fd_(fd), name_(std::move(name)) {}
  int fd_ = -1;
  std::string name_;
};

inline constexpr std::int32_t kWinBrokenPipe = 109;

// Connects without waiting, with the error classes of connect().
IoResult<SyncStream> connect_sync(std::string_view pipe_name);

// The stand-in for waiting on a busy pipe: false at once when the pipe does
// not exist, else true after `timeout` (a socket cannot tell when its
// listener's queue has room without taking a place in it).
bool wait_named_pipe(std::string_view pipe_name, std::chrono::milliseconds timeout);

// The server end of one pipe name.
class Listener {
 public:
  using Acceptor = asio::local::stream_protocol::acceptor;
  static constexpr int default_backlog = 128;

  // Creates the first instance of the name: fails with access denied (5),
  // as Windows does, when a live listener has it; a socket file left by a
  // listener that is gone is replaced. `backlog` is how many connections
  // may wait for accept before clients get pipe busy.
  static IoResult<Listener> create(const asio::any_io_executor& ex, std::string_view pipe_name,
                                   int backlog = default_backlog);

  Listener(Listener&&) noexcept = default;
  Listener& operator=(Listener&& other) noexcept;
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;
  ~Listener() { close(); }

  // The next client.
  asio::awaitable<IoResult<Stream>> accept(Clock::time_point deadline = kNoDeadline);
  const std::filesystem::path& path() const { return path_; }
  // Removes the socket file and stops listening; clients then get not found.
  void close();

 private:
  Listener(Acceptor acceptor, std::string name, std::filesystem::path path, file::FileId id)
      : acceptor_(std::move(acceptor)), name_(std::move(name)), path_(std::move(path)), id_(id) {}

  Acceptor acceptor_;
  std::string name_;
  std::filesystem::path path_;
  file::FileId id_;
};

}  // namespace oslayer::pipe
