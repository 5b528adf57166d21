// Local pipes: name mapping, the private socket folder, connect errors, peer
// identity, first-instance servers and stream I/O; the user identifiers.
#include "oslayer/pipe.hpp"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/use_future.hpp>

#include "oslayer/env.hpp"
#include "oslayer/fault.hpp"
#include "oslayer/sid.hpp"
#include "vesk-testing/child_process.hpp"
#include "vesk-testing/files.hpp"
#include "vesk-testing/temp_dir.hpp"

namespace pipe_test {

using namespace std::chrono_literals;
namespace pipe = oslayer::pipe;
using oslayer::IoErrorKind;
namespace win_error = oslayer::win_error;

constexpr uid_t nobody = 65534;

// Runs the task to completion on the context its streams belong to.
template <class T>
T run(asio::io_context& io, asio::awaitable<T> task) {
  // co_spawn wants a default-constructible result, which a Stream is not.
  auto boxed = [](asio::awaitable<T> t) -> asio::awaitable<std::optional<T>> { co_return co_await std::move(t); };
  auto fut = asio::co_spawn(io, boxed(std::move(task)), asio::use_future);
  io.run();
  io.restart();
  return std::move(*fut.get());
}

bool drop_to_nobody() { return ::setgid(nobody) == 0 && ::setuid(nobody) == 0; }

// The socket folder of every test is a fresh private folder.
class Pipe : public ::testing::Test {
 protected:
  void SetUp() override { pipe::set_socket_dir(dir_.path()); }
  void TearDown() override { pipe::set_socket_dir(std::nullopt); }

  vesk_testing::TempDir dir_{"vp"};
  asio::io_context io_;
};

TEST(PipeNames, MapToEscapedFoldedSocketFileNames) {
  struct Case {
    std::string name;
    std::string file;
  };
  const Case cases[] = {
      {R"(\\.\pipe\vesk-agent-S-1-5-18)", "vesk-agent-s-1-5-18"},
      {R"(\\.\PIPE\Vesk-Updater-V1)", "vesk-updater-v1"},
      {"vesk-mirvex-merge-0123abcd", "vesk-mirvex-merge-0123abcd"},  // bare, from the environment
      {R"(\\.\pipe\a\b/c)", "a%5Cb%2Fc"},
      {"../x", "..%2Fx"},
      {".", "%2E"},
      {"..", "%2E%2E"},
      {"100%#1", "100%25%231"},
      {std::string("tab\tnl\n\x7f\0z", 10), "tab%09nl%0A%7F%00z"},
      {"B\xc3\x9cRO", "b\xc3\x9cro"},  // only ASCII letters fold
      {R"(\\.\pip\x)", R"(%5C%5C.%5Cpip%5Cx)"},
  };
  for (const Case& c : cases) EXPECT_EQ(pipe::socket_file_name(c.name, 20), c.file) << c.name;
}

TEST(PipeNames, NamesTooLongForASocketAddressAreHashed) {
  const std::string long_name = R"(\\.\pipe\)" + std::string(200, 'N');
  const std::string hashed = pipe::socket_file_name(long_name, 20);
  ASSERT_EQ(hashed.size(), 40u + 1 + 32);
  EXPECT_EQ(hashed.substr(0, 41), std::string(40, 'n') + "#");
  EXPECT_EQ(hashed.substr(41).find_first_not_of("0123456789abcdef"), std::string::npos);
  // Same pipe (case), same file; another name, another file.
  EXPECT_EQ(pipe::socket_file_name(std::string(200, 'n'), 20), hashed);
  EXPECT_NE(pipe::socket_file_name(std::string(199, 'N') + "M", 20), hashed);

  // Whether a name fits depends on the folder's length (107 bytes in all).
  const std::string ninety(90, 'x');
  EXPECT_EQ(pipe::socket_file_name(ninety, 16), ninety);
  EXPECT_NE(pipe::socket_file_name(ninety, 17), ninety);

  // The readable start never ends inside an escape.
  const std::string cut = pipe::socket_file_name(std::string(39, 'a') + "/" + std::string(100, 'b'), 20);
  EXPECT_EQ(cut.substr(0, 40), std::string(39, 'a') + "#");
}

TEST_F(Pipe, SocketPathsLiveInTheFolderAndEmptyNamesAreRefused) {
  EXPECT_EQ(pipe::socket_path(R"(\\.\pipe\vesk-x)").value(), dir_.path() / "vesk-x");
  for (const char* empty : {"", R"(\\.\pipe\)"}) {
    auto p = pipe::socket_path(empty);
    ASSERT_FALSE(p);
    EXPECT_EQ(p.error().os_code, win_error::kInvalidParameter);
  }
}

TEST(PipeFolder, OnlyAPrivateFolderOfOursIsAccepted) {
  vesk_testing::TempDir dir;
  struct Case {
    const char* name;
    mode_t mode;
    uid_t owner;
    bool link;
    bool accepted;
  };
  const Case cases[] = {
      {"private", 0700, 0, false, true},
      {"open", 0755, 0, false, false},
      {"group", 0770, 0, false, false},
      {"foreign", 0700, nobody, false, false},
      {"link", 0700, 0, true, false},
  };
  std::filesystem::create_directories(dir / "target");
  ASSERT_EQ(::chmod((dir / "target").c_str(), 0700), 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto p = dir / c.name;
    if (c.link) {
      std::filesystem::create_directory_symlink(dir / "target", p);
    } else {
      std::filesystem::create_directory(p);
      ASSERT_EQ(::chmod(p.c_str(), c.mode), 0);
      ASSERT_EQ(::chown(p.c_str(), c.owner, c.owner), 0);
    }
    pipe::set_socket_dir(p);
    asio::io_context io;
    auto connected = pipe::connect(io.get_executor(), "x");
    auto listener = pipe::Listener::create(io.get_executor(), "x");
    if (c.accepted) {
      EXPECT_EQ(connected.error().os_code, win_error::kFileNotFound);
      EXPECT_TRUE(listener) << listener.error().text;
    } else {
      EXPECT_EQ(connected.error().os_code, win_error::kAccessDenied);
      ASSERT_FALSE(listener);
      EXPECT_EQ(listener.error().os_code, win_error::kAccessDenied);
    }
  }
  pipe::set_socket_dir(std::nullopt);
}

TEST(PipeFolder, DefaultIsTheRuntimeFolderElseAUidFolderInTemp) {
  vesk_testing::TempDir dir;
  const auto runtime = dir / "runtime";
  const auto tmp = dir / "tmp";
  std::filesystem::create_directories(runtime);
  std::filesystem::create_directories(tmp);
  ASSERT_EQ(::chmod(runtime.c_str(), 0700), 0);
  const auto fallback = tmp / ("vesk-pipes-" + std::to_string(::geteuid()));
  using oslayer::env::VariableMap;
  {
    oslayer::env::ScopedVariables vars(VariableMap{{"XDG_RUNTIME_DIR", runtime.string()}, {"TMPDIR", tmp.string()}});
    EXPECT_EQ(pipe::socket_dir().value(), runtime);
  }
  {
    // Without a runtime folder: created, private.
    oslayer::env::ScopedVariables vars(VariableMap{{"XDG_RUNTIME_DIR", ""}, {"TMPDIR", tmp.string()}});
    EXPECT_EQ(pipe::socket_dir().value(), fallback);
    struct stat st {};
    ASSERT_EQ(::lstat(fallback.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
  }
  {
    // A runtime folder others can enter is passed over.
    ASSERT_EQ(::chmod(runtime.c_str(), 0755), 0);
    oslayer::env::ScopedVariables vars(VariableMap{{"XDG_RUNTIME_DIR", runtime.string()}, {"TMPDIR", tmp.string()}});
    EXPECT_EQ(pipe::socket_dir().value(), fallback);
  }
  {
    // Someone else created the fallback folder first: refused.
    ASSERT_EQ(::chown(fallback.c_str(), nobody, nobody), 0);
    oslayer::env::ScopedVariables vars(VariableMap{{"TMPDIR", tmp.string()}});
    auto d = pipe::socket_dir();
    ASSERT_FALSE(d);
    EXPECT_EQ(d.error().os_code, win_error::kAccessDenied);
  }
}

TEST_F(Pipe, ConnectErrorsComeAtOnceWithTheirClasses) {
  // No such pipe.
  auto missing = pipe::connect(io_.get_executor(), R"(\\.\pipe\nobody-here)");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().os_code, win_error::kFileNotFound);

  // A socket file whose listener is gone.
  {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const std::string p = (dir_.path() / "stale").string();
    std::memcpy(addr.sun_path, p.c_str(), p.size());
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ::close(fd);
  }
  auto stale = pipe::connect(io_.get_executor(), "stale");
  ASSERT_FALSE(stale);
  EXPECT_EQ(stale.error().os_code, win_error::kFileNotFound);

  // A listener whose accept queue is full: busy.
  auto listener = pipe::Listener::create(io_.get_executor(), "busy", 0);
  ASSERT_TRUE(listener) << listener.error().text;
  std::vector<pipe::Stream> waiting;
  std::optional<oslayer::IoError> refused;
  for (int i = 0; i < 8 && !refused; ++i) {
    auto s = pipe::connect(io_.get_executor(), "busy");
    if (s) waiting.push_back(std::move(*s));
    else refused = s.error();
  }
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->os_code, win_error::kPipeBusy);
  EXPECT_EQ(refused->kind, IoErrorKind::ResourceBusy);

  // The fault hook stands in for any other answer.
  oslayer::fault::Guard faults;
  faults.arm(oslayer::fault::Op::PipeConnect, oslayer::fault::Script().fail(win_error::kAccessDenied).on_path("busy"));
  auto injected = pipe::connect(io_.get_executor(), "busy");
  ASSERT_FALSE(injected);
  EXPECT_EQ(injected.error().os_code, win_error::kAccessDenied);
}

TEST_F(Pipe, AnotherUserWithoutAccessGetsAccessDenied) {
  auto listener = pipe::Listener::create(io_.get_executor(), "root-only");
  ASSERT_TRUE(listener);
  // A folder that user may use, holding a socket only root may open.
  const auto shared = dir_.path() / "nobody";
  std::filesystem::create_directory(shared);
  ASSERT_EQ(::chmod(shared.c_str(), 0700), 0);
  pipe::set_socket_dir(shared);
  auto guarded = pipe::Listener::create(io_.get_executor(), "guarded");
  ASSERT_TRUE(guarded);
  ASSERT_EQ(::chmod(guarded->path().c_str(), 0600), 0);
  ASSERT_EQ(::chown(shared.c_str(), nobody, nobody), 0);
  const auto root_dir = dir_.path();

  const int code = vesk_testing::run_in_child([&] {
    if (!drop_to_nobody()) return 100;
    asio::io_context io;
    // root's private folder: refused before any socket is touched.
    pipe::set_socket_dir(root_dir);
    auto a = pipe::connect(io.get_executor(), "root-only");
    if (a || a.error().os_code != win_error::kAccessDenied) return 1;
    // The user's own folder, but the socket is root's: the kernel says no.
    pipe::set_socket_dir(shared);
    auto b = pipe::connect(io.get_executor(), "guarded");
    if (b || b.error().os_code != win_error::kAccessDenied) return 2;
    return 0;
  });
  EXPECT_EQ(code, 0);
}

TEST_F(Pipe, PeerIdentityIsTheServersUserAtListen) {
  // A server that binds as root and listens as nobody.
  const auto path = dir_.path() / "impostor";
  auto server = vesk_testing::ChildProcess::fork([&](vesk_testing::ChildLink& link) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.c_str(), path.native().size());
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return 1;
    if (!drop_to_nobody()) return 2;
    if (::listen(fd, 4) != 0) return 3;
    link.send("ready");
    link.receive();
    return 0;
  });
  ASSERT_EQ(server.receive(), "ready");
  auto s = pipe::connect(io_.get_executor(), "impostor");
  ASSERT_TRUE(s) << s.error().text;
  const auto who = s->peer_identity().value();
  EXPECT_EQ(who.uid, nobody);
  EXPECT_EQ(who.pid, server.pid());
  EXPECT_FALSE(pipe::is_current_user_or_local_system(who));
  server.send("done");
  EXPECT_EQ(server.wait(), 0);

  // Our own listener: the current user (and, running as root, LocalSystem).
  auto own = pipe::Listener::create(io_.get_executor(), "own");
  ASSERT_TRUE(own);
  auto c = pipe::connect(io_.get_executor(), "own");
  ASSERT_TRUE(c);
  EXPECT_EQ(c->peer_identity().value().pid, static_cast<std::int32_t>(::getpid()));
  EXPECT_TRUE(pipe::is_current_user_or_local_system(c->peer_identity().value()));
}

TEST(PipePeer, CurrentUserOrLocalSystem) {
  EXPECT_TRUE(pipe::is_current_user_or_local_system({1, ::geteuid()}));
  EXPECT_TRUE(pipe::is_current_user_or_local_system({1, 0}));
  if (::geteuid() != nobody) {
    EXPECT_FALSE(pipe::is_current_user_or_local_system({1, nobody}));
  }
}

TEST_F(Pipe, OnlyTheFirstInstanceOfALiveNameIsCreated) {
  auto first = pipe::Listener::create(io_.get_executor(), R"(\\.\pipe\only-one)");
  ASSERT_TRUE(first);
  auto second = pipe::Listener::create(io_.get_executor(), "ONLY-ONE");  // the same pipe
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().os_code, win_error::kAccessDenied);

  // Closing removes the name; it can be created again.
  first->close();
  EXPECT_FALSE(std::filesystem::exists(dir_.path() / "only-one"));
  EXPECT_EQ(pipe::connect(io_.get_executor(), "only-one").error().os_code, win_error::kFileNotFound);
  EXPECT_TRUE(pipe::Listener::create(io_.get_executor(), "only-one"));

  // A plain file that happens to have the name is not ours to delete.
  vesk_testing::write_file(dir_.path() / "squatter", "keep");
  EXPECT_FALSE(pipe::Listener::create(io_.get_executor(), "squatter"));
  EXPECT_EQ(vesk_testing::read_file(dir_.path() / "squatter"), "keep");
}

TEST_F(Pipe, AStaleSocketIsReplaced) {
  {
    auto first = pipe::Listener::create(io_.get_executor(), "reborn");
    ASSERT_TRUE(first);
    // A server that died without cleaning up: the file stays, nobody listens.
    ASSERT_EQ(::link(first->path().c_str(), (dir_.path() / "keep").c_str()), 0);
  }
  ASSERT_EQ(::rename((dir_.path() / "keep").c_str(), (dir_.path() / "reborn").c_str()), 0);
  auto again = pipe::Listener::create(io_.get_executor(), "reborn");
  ASSERT_TRUE(again) << again.error().text;
  EXPECT_TRUE(pipe::connect(io_.get_executor(), "reborn"));
}

asio::awaitable<oslayer::IoResult<std::vector<std::uint8_t>>> serve_one(pipe::Listener& listener, std::size_t size) {
  auto s = co_await listener.accept(pipe::Clock::now() + 20s);
  if (!s) co_return std::unexpected(s.error());
  std::vector<std::uint8_t> got(size);
  if (auto r = co_await s->read_exact(got, pipe::Clock::now() + 60s); !r) co_return std::unexpected(r.error());
  // Nothing follows: the client closes after its write.
  std::uint8_t extra;
  auto n = co_await s->read_some({&extra, 1}, pipe::Clock::now() + 20s);
  if (!n) co_return std::unexpected(n.error());
  if (*n != 0) co_return std::unexpected(oslayer::IoError::with_text(IoErrorKind::InvalidData, "extra bytes"));
  co_return got;
}

asio::awaitable<oslayer::IoResult<void>> send_parts(std::string name, std::vector<std::vector<std::uint8_t>> parts) {
  auto s = pipe::connect(co_await asio::this_coro::executor, name);
  if (!s) co_return std::unexpected(s.error());
  std::vector<oslayer::file::Bytes> views(parts.begin(), parts.end());
  auto r = co_await s->write_all(views, pipe::Clock::now() + 60s);
  s->close();
  co_return r;
}

TEST_F(Pipe, LargePayloadCrossesIntactWithGatheringWrites) {
  const auto payload = vesk_testing::pattern_bytes(16u << 20);
  struct Case {
    const char* name;
    std::optional<oslayer::fault::Script> faults;
  };
  const Case cases[] = {
      {"whole", std::nullopt},
      // Short writes (3 bytes, five times) resume where they stopped.
      {"short writes", oslayer::fault::Script().short_write(3, 5)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    oslayer::fault::Guard faults;
    if (c.faults) faults.arm(oslayer::fault::Op::Write, *c.faults);
    auto listener = pipe::Listener::create(io_.get_executor(), "bulk");
    ASSERT_TRUE(listener);
    std::vector<std::uint8_t> header = {0x00, 0x00, 0x00, 0x01};
    std::vector<std::uint8_t> expected = header;
    expected.insert(expected.end(), payload.begin(), payload.end());
    auto got = asio::co_spawn(io_, serve_one(*listener, expected.size()), asio::use_future);
    auto sent = asio::co_spawn(io_, send_parts("bulk", {header, {}, payload}), asio::use_future);
    io_.run();
    io_.restart();
    ASSERT_TRUE(sent.get());
    auto bytes = got.get();
    ASSERT_TRUE(bytes) << bytes.error().text;
    EXPECT_TRUE(*bytes == expected);
  }
}

TEST_F(Pipe, WriteOfZeroBytesFailsAndDeadlinesExpire) {
  auto listener = pipe::Listener::create(io_.get_executor(), "slow");
  ASSERT_TRUE(listener);
  auto client = pipe::connect(io_.get_executor(), "slow");
  ASSERT_TRUE(client);
  auto server = run(io_, listener->accept(pipe::Clock::now() + 5s));
  ASSERT_TRUE(server);

  {
    oslayer::fault::Guard faults;
    faults.arm(oslayer::fault::Op::Write, oslayer::fault::Script().short_write(0).on_path("slow"));
    const std::vector<std::uint8_t> data = {1, 2, 3};
    const oslayer::file::Bytes parts[] = {data};
    auto r = run(io_, client->write_all(parts));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, IoErrorKind::WriteZero);
    EXPECT_EQ(r.error().text, "write_vectored wrote 0 bytes");
  }

  // Nothing arrives: the read gives up at its deadline.
  std::uint8_t buf[4];
  const auto start = pipe::Clock::now();
  auto n = run(io_, server->read_some(buf, start + 50ms));
  ASSERT_FALSE(n);
  EXPECT_EQ(n.error().kind, IoErrorKind::TimedOut);
  EXPECT_GE(pipe::Clock::now() - start, 50ms);
  // The stream still works after a timed-out read.
  const std::vector<std::uint8_t> two = {7, 8};
  const oslayer::file::Bytes parts[] = {two};
  ASSERT_TRUE(run(io_, client->write_all(parts)));
  ASSERT_TRUE(run(io_, server->read_exact({buf, 2}, pipe::Clock::now() + 5s)));
  EXPECT_EQ(buf[0], 7);

  // The peer closing: end of data, and a short read_exact.
  client->close();
  auto exact = run(io_, server->read_exact(buf, pipe::Clock::now() + 5s));
  ASSERT_FALSE(exact);
  EXPECT_EQ(exact.error().kind, IoErrorKind::UnexpectedEof);
  EXPECT_EQ(run(io_, server->read_some(buf, pipe::Clock::now() + 5s)).value(), 0u);

  // Nobody connects: accept gives up too.
  auto none = run(io_, listener->accept(pipe::Clock::now() + 20ms));
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().kind, IoErrorKind::TimedOut);
}

TEST(Sid, TextFormOfSyntheticIdentifiers) {
  using oslayer::sid::Sid;
  struct Case {
    Sid sid;
    std::optional<std::string> text;
  };
  const Case cases[] = {
      {{1, 5, {18}}, "S-1-5-18"},
      {{1, 5, {21, 0, 0, 0, 1000}}, "S-1-5-21-0-0-0-1000"},
      {{1, 0, {}}, "S-1-0"},
      {{1, 0xFFFFFFFFu, {4294967295u}}, "S-1-4294967295-4294967295"},
      {{1, 0x100000000ull, {1}}, "S-1-0x000100000000-1"},
      {{1, 0xABCDEF012345ull, {}}, "S-1-0xABCDEF012345"},
      {{1, 0xFFFFFFFFFFFFull, {}}, "S-1-0xFFFFFFFFFFFF"},
      {{1, 5, std::vector<std::uint32_t>(15, 7)}, "S-1-5-7-7-7-7-7-7-7-7-7-7-7-7-7-7-7"},
      {{1, 5, std::vector<std::uint32_t>(16, 7)}, std::nullopt},  // too many sub-authorities
      {{2, 5, {18}}, std::nullopt},                              // unknown revision
      {{1, 1ull << 48, {}}, std::nullopt},                       // authority beyond 48 bits
  };
  for (const Case& c : cases) EXPECT_EQ(oslayer::sid::to_string(c.sid), c.text) << c.text.value_or("(invalid)");
  using oslayer::sid::HexCase;
  EXPECT_EQ(oslayer::sid::to_string({1, 0xABCDEF000000ull, {}}, HexCase::Lower), "S-1-0xabcdef000000");
  EXPECT_EQ(oslayer::sid::to_string({1, 0x100000000ull, {1}}, HexCase::Lower), "S-1-0x000100000000-1");
  EXPECT_EQ(oslayer::sid::to_string({1, 5, {18}}, HexCase::Lower), "S-1-5-18");
}

TEST(Sid, UsersStandInForAccounts) {
  EXPECT_EQ(oslayer::sid::to_string(oslayer::sid::for_uid(0)), "S-1-5-18");
  EXPECT_EQ(oslayer::sid::to_string(oslayer::sid::local_system()), "S-1-5-18");
  EXPECT_EQ(oslayer::sid::to_string(oslayer::sid::for_uid(1000)), "S-1-5-21-0-0-0-1000");
  EXPECT_EQ(oslayer::sid::to_string(oslayer::sid::current_user()),
            oslayer::sid::to_string(oslayer::sid::for_uid(::geteuid())));
}

}  // namespace pipe_test

namespace pipe_test {

TEST_F(Pipe, SynchronousClientTransfersReturnByTheirDeadlines) {
  EXPECT_EQ(pipe::connect_sync("sync-missing").error().os_code, win_error::kFileNotFound);
  EXPECT_FALSE(pipe::wait_named_pipe("sync-missing", 1ms));

  auto listener = pipe::Listener::create(io_.get_executor(), "sync");
  ASSERT_TRUE(listener);
  EXPECT_TRUE(pipe::wait_named_pipe("sync", 1ms));
  auto client = pipe::connect_sync(R"(\\.\pipe\SYNC)");
  ASSERT_TRUE(client) << client.error().text;
  auto server = run(io_, listener->accept(pipe::Clock::now() + 5s));
  ASSERT_TRUE(server);
  EXPECT_EQ(client->peer_identity().value().pid, ::getpid());

  // Client to server and back.
  const std::vector<std::uint8_t> hello = {1, 2, 3, 4, 5};
  const auto w = client->write_some(hello, pipe::Clock::now() + 5s);
  EXPECT_EQ(w.bytes, 5u);
  EXPECT_EQ(w.win_error, 0);
  std::uint8_t buf[8] = {};
  ASSERT_TRUE(run(io_, server->read_exact({buf, 5}, pipe::Clock::now() + 5s)));
  EXPECT_EQ(buf[4], 5);
  const oslayer::file::Bytes parts[] = {std::span(hello).first(2)};
  ASSERT_TRUE(run(io_, server->write_all(parts)));
  const auto r = client->read_some(buf, pipe::Clock::now() + 5s);
  EXPECT_EQ(r.bytes, 2u);
  EXPECT_FALSE(r.timed_out);

  // Nothing arrives: the read gives up at its deadline.
  const auto start = pipe::Clock::now();
  const auto idle = client->read_some(buf, start + 50ms);
  EXPECT_TRUE(idle.timed_out);
  EXPECT_EQ(idle.bytes, 0u);
  EXPECT_GE(pipe::Clock::now() - start, 50ms);

  // Injected failures carry their code.
  {
    oslayer::fault::Guard faults;
    faults.arm(oslayer::fault::Op::PipeRead, oslayer::fault::Script().fail(win_error::kAccessDenied).on_path("SYNC"));
    faults.arm(oslayer::fault::Op::PipeWrite, oslayer::fault::Script().fail(win_error::kDiskFull).on_path("SYNC"));
    EXPECT_EQ(client->read_some(buf, pipe::Clock::now() + 5s).win_error, win_error::kAccessDenied);
    EXPECT_EQ(client->write_some(hello, pipe::Clock::now() + 5s).win_error, win_error::kDiskFull);
  }

  // The server going away: end of data, then a broken pipe for writes.
  server->close();
  const auto eof = client->read_some(buf, pipe::Clock::now() + 5s);
  EXPECT_EQ(eof.bytes, 0u);
  EXPECT_EQ(eof.win_error, 0);
  EXPECT_FALSE(eof.timed_out);
  EXPECT_EQ(client->write_some(hello, pipe::Clock::now() + 5s).win_error, pipe::kWinBrokenPipe);

  // A full accept queue: busy at once.
  auto busy = pipe::Listener::create(io_.get_executor(), "sync-busy", 0);
  ASSERT_TRUE(busy);
  std::vector<pipe::SyncStream> queued;
  std::optional<oslayer::IoError> refused;
  for (int i = 0; i < 8 && !refused; ++i) {
    auto s = pipe::connect_sync("sync-busy");
    if (s) queued.push_back(std::move(*s));
    else refused = s.error();
  }
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->os_code, win_error::kPipeBusy);
}

}  // namespace pipe_test
