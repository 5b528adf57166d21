// Empty unary calls per second over loopback h2c against the grpc++ test
// server: our service client against a grpc++ C++ client (the same Debian
// package as the server), with 1 and with 64 calls in flight. Prints calls
// per second for both and, last, "ratio: X" (ours / grpc++ at 64 in flight,
// higher is better). RPC_BENCH_CALLS sets the calls at 64 in flight (a
// quarter of them at 1); RPC_BENCH_ONLY=ours or grpc++ runs that client
// alone, for a profile of one side (no ratio then); RPC_BENCH_IN_FLIGHT=N
// runs N in flight only.
#include <grpcpp/grpcpp.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string_view>
#include <vector>

#include "support/grpc_test_server.hpp"
#include "vesk-client/net/tcp_stream.hpp"
#include "vesk-client/rpc/service_clients.hpp"
#include "vesk-client/runtime/runtime.hpp"
#include "vesk/rpc/v1/auth.grpc.pb.h"

namespace {

using namespace vesk_client;
using Clock = std::chrono::steady_clock;

constexpr const char* kPath = "/vesk.rpc.v1.AuthService/WhoAmI";

std::size_t calls_for(std::size_t in_flight) {
  const char* env = std::getenv("RPC_BENCH_CALLS");
  const std::size_t base = env ? std::strtoull(env, nullptr, 10) : 20'000;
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

double ours(const test_support::GrpcTestServer& server, std::size_t in_flight, std::size_t total) {
  runtime::Runtime rt(4);
  vesk_client::grpc::ChannelOptions options;
  options.authority = server.authority();
  vesk_client::grpc::Channel channel(rt.executor(), net::tcp_connector("127.0.0.1", server.port()), options);
  rpc::AuthServiceClient client(channel);
  std::atomic<std::size_t> failed{0};
  // Warm the connection.
  std::atomic<long long> warm{100};
  rt.block_on(our_slot(client, &warm, &failed));

  std::atomic<long long> left{static_cast<long long>(total)};
  const auto start = Clock::now();
  std::vector<std::future<void>> slots;
  for (std::size_t i = 0; i < in_flight; ++i) slots.push_back(rt.spawn(our_slot(client, &left, &failed)));
  for (auto& s : slots) s.get();
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  if (failed.load() != 0) std::fprintf(stderr, "ours: %zu calls failed\n", failed.load());
  return static_cast<double>(total) / seconds;
}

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

double grpcpp(const test_support::GrpcTestServer& server, std::size_t in_flight, std::size_t total) {
  ::grpc::ChannelArguments args;
  args.SetMaxReceiveMessageSize(64 << 20);
  auto channel = ::grpc::CreateCustomChannel(server.authority(), ::grpc::InsecureChannelCredentials(), args);
  auto stub = vesk::rpc::v1::AuthService::NewStub(channel);
  {
    GrpcppSlots warm(stub.get(), 100);
    warm.run(1);
  }
  GrpcppSlots slots(stub.get(), total);
  const auto start = Clock::now();
  slots.run(in_flight);
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  if (slots.failed() != 0) std::fprintf(stderr, "grpc++: %zu calls failed\n", slots.failed());
  return static_cast<double>(total) / seconds;
}

}  // namespace

int main() {
  test_support::GrpcTestServer server;
  server.script(kPath, test_support::GrpcReply::message({}));
  const char* only_env = std::getenv("RPC_BENCH_ONLY");
  const std::string_view only = only_env ? only_env : "";
  const bool run_ours = only.empty() || only == "ours";
  const bool run_grpcpp = only.empty() || only == "grpc++";
  if (!run_ours && !run_grpcpp) {
    std::fprintf(stderr, "RPC_BENCH_ONLY is ours or grpc++\n");
    return 2;
  }
  std::vector<std::size_t> settings{1, 64};
  if (const char* n = std::getenv("RPC_BENCH_IN_FLIGHT")) settings = {std::max<std::size_t>(1, std::strtoull(n, nullptr, 10))};
  double ratio = 0;
  for (const std::size_t in_flight : settings) {
    const std::size_t total = calls_for(in_flight);
    const double a = run_ours ? ours(server, in_flight, total) : 0;
    const double b = run_grpcpp ? grpcpp(server, in_flight, total) : 0;
    std::printf("%2zu in flight: ours %.0f calls/s, grpc++ %.0f calls/s (%zu calls each)\n", in_flight, a, b, total);
    ratio = b > 0 ? a / b : 0;
  }
  if (run_ours && run_grpcpp) std::printf("ratio: %.3f\n", ratio);
  return 0;
}
