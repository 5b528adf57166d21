// Empty unary calls per second over loopback h2c against the grpc++ test
// server: our service client against a grpc++ C++ client (the same Debian
// package as the server), with 1 and with 64 calls in flight. The server
// runs in a process of its own (this program started again to serve), as
// every deployed client meets its server: in the clients' process the
// grpc++ client would share the server's grpc threads and pollers. Both clients
// saturate the one server at 64 in flight, so their rates follow whatever
// else the machine runs. Each client connects and warms up once; then the
// calls are made in rounds, the two clients in turns (which goes first
// alternates), so that both meet the same load. Prints each client's median
// rate over the rounds and, last, "ratio: X": the median of the rounds'
// ours / grpc++ at 64 in flight (higher is better). RPC_BENCH_CALLS sets
// each client's calls at 64 in flight (a quarter of them at 1),
// RPC_BENCH_ROUNDS the rounds they are split into (5); RPC_BENCH_ONLY=ours
// or grpc++ runs that client alone, for a profile of one side (no ratio
// then); RPC_BENCH_IN_FLIGHT=N runs N in flight only. For a profile of
// the server alone, RPC_BENCH_SERVE=1 only serves (it prints its port and
// stops when its input ends) and RPC_BENCH_PORT=N points the clients at
// such a server instead of one of their own; RPC_BENCH_IN_PROCESS=1 serves
// from the clients' own process, the earlier arrangement.
#include <grpcpp/grpcpp.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sample_stats.hpp"
#include "support/grpc_test_server.hpp"
#include "vesk-client/net/tcp_stream.hpp"
#include "vesk-client/rpc/service_clients.hpp"
#include "vesk-client/runtime/runtime.hpp"
#include "vesk/rpc/v1/auth.grpc.pb.h"

namespace {

using namespace vesk_client;
using Clock = std::chrono::steady_clock;
using vesk_bench::env_count;
using vesk_bench::median;

constexpr const char* kPath = "/vesk.rpc.v1.AuthService/WhoAmI";

std::string authority(std::uint16_t port) { return "127.0.0.1:" + std::to_string(port); }

std::size_t calls_for(std::size_t in_flight) {
  const std::size_t base = env_count("RPC_BENCH_CALLS", 20'000);
  return in_flight == 1 ? base / 4 : base;
}

// One task per slot, each with its own copy of the client, until `total`
// calls have been made.
runtime::Task<void> our_slot(rpc::AuthServiceClient client, std::atomic<long long>* left,
                             std::atomic<std::size_t>* failed) {
  const vesk_core::rpc::WhoAmIRequest request;
  while (left->fetch_sub(1) > 0) {
    auto r = co_await client.who_am_i(request);
    if (!r) failed->fetch_add(1);
  }
}

// Our client on a runtime of its own, its connection warmed once; each
// round makes `total` calls with `in_flight` tasks.
class OurClient {
 public:
  explicit OurClient(std::uint16_t port)
      : channel_(rt_.executor(), net::tcp_connector("127.0.0.1", port), options(port)), client_(channel_) {
    std::atomic<long long> warm{100};
    rt_.block_on(our_slot(client_, &warm, &failed_));
  }

  double rate(std::size_t in_flight, std::size_t total) {
    std::atomic<long long> left{static_cast<long long>(total)};
    const auto start = Clock::now();
    std::vector<std::future<void>> slots;
    for (std::size_t i = 0; i < in_flight; ++i) slots.push_back(rt_.spawn(our_slot(client_, &left, &failed_)));
    for (auto& s : slots) s.get();
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (failed_.load() != 0) std::fprintf(stderr, "ours: %zu calls failed\n", failed_.exchange(0));
    return static_cast<double>(total) / seconds;
  }

 private:
  static vesk_client::grpc::ChannelOptions options(std::uint16_t port) {
    vesk_client::grpc::ChannelOptions o;
    o.authority = authority(port);
    return o;
  }

  runtime::Runtime rt_{4};
  vesk_client::grpc::Channel channel_;
  rpc::AuthServiceClient client_;
  std::atomic<std::size_t> failed_{0};
};

// The grpc++ callback API: each completed call starts the next one in its slot.
class GrpcppSlots {
 public:
  GrpcppSlots(vesk::rpc::v1::AuthService::Stub* stub, std::size_t total)
      : stub_(stub), left_(static_cast<long long>(total)) {}

  void run(std::size_t in_flight) {
    slots_.resize(in_flight);
    active_ = in_flight;
    for (auto& s : slots_) start(s);
    std::unique_lock lock(mutex_);
    done_.wait(lock, [&] { return active_ == 0; });
  }
  std::size_t failed() const { return failed_.load(); }

 private:
  struct Slot {
    std::unique_ptr<::grpc::ClientContext> ctx;
    vesk::rpc::v1::WhoAmIRequest request;
    vesk::rpc::v1::WhoAmIResponse response;
  };

  void start(Slot& s) {
    if (left_.fetch_sub(1) <= 0) {
      std::lock_guard lock(mutex_);
      if (--active_ == 0) done_.notify_all();
      return;
    }
    s.ctx = std::make_unique<::grpc::ClientContext>();
    stub_->async()->WhoAmI(s.ctx.get(), &s.request, &s.response, [this, &s](::grpc::Status status) {
      if (!status.ok()) failed_.fetch_add(1);
      start(s);
    });
  }

  vesk::rpc::v1::AuthService::Stub* stub_;
  std::atomic<long long> left_;
  std::atomic<std::size_t> failed_{0};
  std::vector<Slot> slots_;
  std::mutex mutex_;
  std::condition_variable done_;
  std::size_t active_ = 0;
};

// The grpc++ client on one channel, warmed once.
class GrpcppClient {
 public:
  explicit GrpcppClient(std::uint16_t port) {
    ::grpc::ChannelArguments args;
    args.SetMaxReceiveMessageSize(64 << 20);
    channel_ = ::grpc::CreateCustomChannel(authority(port), ::grpc::InsecureChannelCredentials(), args);
    stub_ = vesk::rpc::v1::AuthService::NewStub(channel_);
    GrpcppSlots warm(stub_.get(), 100);
    warm.run(1);
  }

  double rate(std::size_t in_flight, std::size_t total) {
    GrpcppSlots slots(stub_.get(), total);
    const auto start = Clock::now();
    slots.run(in_flight);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (slots.failed() != 0) std::fprintf(stderr, "grpc++: %zu calls failed\n", slots.failed());
    return static_cast<double>(total) / seconds;
  }

 private:
  std::shared_ptr<::grpc::Channel> channel_;
  std::unique_ptr<vesk::rpc::v1::AuthService::Stub> stub_;
};

// This program again, serving (RPC_BENCH_SERVE), on pipes for its input
// and output: it prints its port, and stops when the pipe to its input
// closes, at the latest when this process ends.
class ServerProcess {
 public:
  ServerProcess() {
    int to_child[2];
    int from_child[2];
    if (::pipe2(to_child, O_CLOEXEC) != 0 || ::pipe2(from_child, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, to_child[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, from_child[1], STDOUT_FILENO);
    std::vector<std::string> env_text{"RPC_BENCH_SERVE=1"};
    for (char** e = environ; *e != nullptr; ++e) env_text.emplace_back(*e);
    std::vector<char*> envp;
    for (auto& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);
    char self[] = "/proc/self/exe";
    char* argv[] = {self, nullptr};
    const bool spawned = ::posix_spawn(&pid_, self, &actions, nullptr, argv, envp.data()) == 0;
    posix_spawn_file_actions_destroy(&actions);
    ::close(to_child[0]);
    ::close(from_child[1]);
    input_ = to_child[1];
    if (!spawned) {
      pid_ = -1;
      ::close(from_child[0]);
      return;
    }
    std::string line;
    char c = 0;
    while (::read(from_child[0], &c, 1) == 1 && c != '\n') line.push_back(c);
    ::close(from_child[0]);
    unsigned value = 0;
    if (std::sscanf(line.c_str(), "port: %u", &value) == 1 && value > 0 && value <= 65535) {
      port_ = static_cast<std::uint16_t>(value);
    }
  }
  ~ServerProcess() {
    if (input_ >= 0) ::close(input_);
    if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
  }
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;

  std::uint16_t port() const { return port_; }

 private:
  pid_t pid_ = -1;
  int input_ = -1;
  std::uint16_t port_ = 0;
};

}  // namespace

int main() {
  if (std::getenv("RPC_BENCH_SERVE") != nullptr) {
    test_support::GrpcTestServer server;
    server.script(kPath, test_support::GrpcReply::message({}));
    std::printf("port: %u\n", static_cast<unsigned>(server.port()));
    std::fflush(stdout);
    while (std::getchar() != EOF) {
    }
    return 0;
  }
  std::optional<test_support::GrpcTestServer> own_server;
  std::optional<ServerProcess> server_process;
  const std::size_t port_env = env_count("RPC_BENCH_PORT", 0);
  if (port_env > 65535) {
    std::fprintf(stderr, "RPC_BENCH_PORT is a TCP port\n");
    return 2;
  }
  auto port = static_cast<std::uint16_t>(port_env);
  if (port == 0 && std::getenv("RPC_BENCH_IN_PROCESS") != nullptr) {
    own_server.emplace();
    own_server->script(kPath, test_support::GrpcReply::message({}));
    port = own_server->port();
  } else if (port == 0) {
    server_process.emplace();
    port = server_process->port();
    if (port == 0) {
      std::fprintf(stderr, "the server process did not start\n");
      return 1;
    }
  }
  const char* only_env = std::getenv("RPC_BENCH_ONLY");
  const std::string_view only = only_env ? only_env : "";
  const bool run_ours = only.empty() || only == "ours";
  const bool run_grpcpp = only.empty() || only == "grpc++";
  if (!run_ours && !run_grpcpp) {
    std::fprintf(stderr, "RPC_BENCH_ONLY is ours or grpc++\n");
    return 2;
  }
  std::vector<std::size_t> settings{1, 64};
  if (std::getenv("RPC_BENCH_IN_FLIGHT") != nullptr) settings = {env_count("RPC_BENCH_IN_FLIGHT", 1)};
  std::optional<OurClient> our_client;
  std::optional<GrpcppClient> grpcpp_client;
  if (run_ours) our_client.emplace(port);
  if (run_grpcpp) grpcpp_client.emplace(port);
  const std::size_t round_count = env_count("RPC_BENCH_ROUNDS", 5);
  double ratio = 0;
  for (const std::size_t in_flight : settings) {
    const std::size_t per_round = std::max<std::size_t>(1, calls_for(in_flight) / round_count);
    std::vector<double> a, b, ratios;
    for (std::size_t r = 0; r < round_count; ++r) {
      double x = 0;
      double y = 0;
      if (r % 2 == 0) {
        if (our_client) x = our_client->rate(in_flight, per_round);
        if (grpcpp_client) y = grpcpp_client->rate(in_flight, per_round);
      } else {
        if (grpcpp_client) y = grpcpp_client->rate(in_flight, per_round);
        if (our_client) x = our_client->rate(in_flight, per_round);
      }
      a.push_back(x);
      b.push_back(y);
      if (y > 0) ratios.push_back(x / y);
    }
    std::printf("%2zu in flight: ours %.0f calls/s, grpc++ %.0f calls/s (medians of %zu rounds of %zu calls each)\n",
                in_flight, median(a), median(b), round_count, per_round);
    ratio = ratios.empty() ? 0 : median(ratios);
  }
  if (run_ours && run_grpcpp) std::printf("ratio: %.3f\n", ratio);
  return 0;
}
