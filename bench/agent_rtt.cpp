// Round trips of notify_paths_changed to the scripted agent on a local pipe:
// connect, peer check, one frame each way, close. Prints p50 and p99 and,
// last, "ratio: X" = the callers' 35 ms notify budget / p99 (higher is better).

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <vector>

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/use_future.hpp>
#include <unistd.h>

#include "oslayer/pipe.hpp"
#include "support/fake_agent.hpp"
#include "vesk-vfs/ipc.hpp"

// Points the pipe layer at a per-process directory, then drives one coroutine at a time to
// completion on this thread. The first 200 rounds are left out of the samples. A failed round ends
// the loop with status 1 and skips the figures, but the cleanup below still runs.
int main() {
  const auto dir = std::filesystem::temp_directory_path() / ("vesk-agent-rtt-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  std::filesystem::permissions(dir, std::filesystem::perms::owner_all);
  oslayer::pipe::set_socket_dir(dir);
  int status = 0;
  {
    // The enclosing scope destroys the agent and the io_context before the socket directory is
    // reset and deleted.
    vesk_vfs::testing::FakeAgent agent("rtt");
    const std::vector<std::string> paths{"Content/Maps/Level01.umap", "Content/Textures/Rock_D.png"};
    constexpr int warmup = 200;
    constexpr int rounds = 5000;
    std::vector<double> micros;
    micros.reserve(rounds);
    asio::io_context io;
    for (int i = 0; i < warmup + rounds; ++i) {
      const auto start = std::chrono::steady_clock::now();
      auto fut = asio::co_spawn(io, vesk_vfs::ipc::notify_paths_changed("rtt", "/work/ws", paths), asio::use_future);
      io.run();
      // run() returns once the coroutine is done and leaves the context stopped; without restart()
      // the next run() would return at once and fut.get() would wait forever.
      io.restart();
      const auto r = fut.get();
      const auto end = std::chrono::steady_clock::now();
      if (!r) {
        std::fprintf(stderr, "round trip failed: %s\n", r.error().to_string().c_str());
        status = 1;
        break;
      }
      if (i >= warmup) micros.push_back(std::chrono::duration<double, std::micro>(end - start).count());
    }
    if (status == 0) {
      std::sort(micros.begin(), micros.end());
      const double p50 = micros[micros.size() / 2];
      // With 5000 samples this is index 4950 of the sorted list, with 49 samples after it.
      const double p99 = micros[micros.size() * 99 / 100];
      std::printf("notify_paths_changed round trips: %zu\n", micros.size());
      std::printf("p50: %.1f us\np99: %.1f us\n", p50, p99);
      std::printf("ratio: %.2f\n", 35'000.0 / p99);
    }
  }
  oslayer::pipe::set_socket_dir(std::nullopt);
  std::filesystem::remove_all(dir);
  return status;
}
