#include "support/updater_fakes.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <asio/this_coro.hpp>
#include <fmt/format.h>

#include "oslayer/pipe.hpp"
#include "oslayer/registry.hpp"
#include "vesk-client/runtime/runtime.hpp"
#include "vesk-client/updater/service.hpp"
#include "vesk-client/updater/signature.hpp"
#include "vesk-testing/child_process.hpp"

namespace vesk_client::test_support {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

void write_text(const fs::path& p, std::string_view text) { std::ofstream(p, std::ios::binary) << text; }

bool wait_for_file(const fs::path& p, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!fs::exists(p)) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

namespace {

void write_atomically(const fs::path& p, std::string_view text) {
  write_text(p.string() + ".tmp", text);
  fs::rename(p.string() + ".tmp", p);
}

}  // namespace

// The fake updater service: args socket folder, record folder, mode. Serves
// one connection: records the request body, then answers as the mode says.
VESK_TEST_HELPER(fake_updater) {
  if (args.size() != 3) return 2;
  const fs::path record = args[1];
  const std::string mode = args[2];
  oslayer::pipe::set_socket_dir(fs::path(args[0]));
  if (mode == "late") std::this_thread::sleep_for(400ms);
  if (mode == "nobody") {
    // Another local user takes the pipe name.
    if (::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0) return 7;
  }
  vesk_client::runtime::Runtime rt(1);
  return rt.block_on([&]() -> vesk_client::runtime::Task<int> {
    auto ex = co_await asio::this_coro::executor;
    auto listener = oslayer::pipe::Listener::create(ex, vesk_client::updater::kUpdaterPipeName);
    if (!listener) co_return 3;
    auto stream = co_await listener->accept(std::chrono::steady_clock::now() + 20s);
    if (!stream) co_return 4;
    std::array<std::uint8_t, 4> head{};
    if (!co_await stream->read_exact(head)) co_return 5;
    std::vector<std::uint8_t> body(std::uint32_t(head[0]) | std::uint32_t(head[1]) << 8 |
                                   std::uint32_t(head[2]) << 16 | std::uint32_t(head[3]) << 24);
    if (!co_await stream->read_exact(body)) co_return 6;
    const std::string request(body.begin(), body.end());
    write_atomically(record / "request.json", request);
    const auto id_at = request.find("\"request_id\":\"") + 14;
    const std::string id = request.substr(id_at, 32);

    std::string answer;
    std::optional<std::uint32_t> length;
    if (mode == "accept" || mode == "late" || mode == "nobody") {
      answer = fmt::format(R"({{"accepted":true,"request_id":"{}","message":"queued"}})", id);
    } else if (mode == "refuse") {
      answer = fmt::format(R"({{"accepted":false,"request_id":"{}","message":"Installer signature rejected"}})", id);
    } else if (mode == "no_message") {
      answer = fmt::format(R"({{"accepted":true,"request_id":"{}"}})", id);
    } else if (mode == "other_id") {
      answer = R"({"accepted":true,"request_id":"ffffffffffffffffffffffffffffffff","message":"queued"})";
    } else if (mode == "largest") {
      answer = fmt::format(R"({{"accepted":true,"request_id":"{}","message":"queued"}})", id);
      answer.resize(262'144, ' ');
    } else if (mode == "zero") {
      length = 0;
    } else if (mode == "too_large") {
      length = 262'145;
    } else if (mode == "slow") {
      std::this_thread::sleep_for(3s);
      answer = fmt::format(R"({{"accepted":true,"request_id":"{}","message":"queued"}})", id);
    }
    const std::uint32_t n = length.value_or(static_cast<std::uint32_t>(answer.size()));
    const std::array<std::uint8_t, 4> out_head{std::uint8_t(n), std::uint8_t(n >> 8), std::uint8_t(n >> 16),
                                               std::uint8_t(n >> 24)};
    // A refused length is sent without its body: a client reading on would hang.
    const std::array<oslayer::file::Bytes, 2> parts{
        oslayer::file::Bytes(out_head),
        length ? oslayer::file::Bytes()
               : oslayer::file::Bytes(reinterpret_cast<const std::uint8_t*>(answer.data()), answer.size())};
    (void)co_await stream->write_all(parts);
    // Hold the connection until the client has gone.
    std::array<std::uint8_t, 1> rest{};
    (void)co_await stream->read_some(rest, std::chrono::steady_clock::now() + 10s);
    co_return 0;
  }());
}

FakeUpdaterWorld::FakeUpdaterWorld(fs::path dir) : dir_(std::move(dir)) {
  fs::create_directories(dir_ / "pipes");
  fs::permissions(dir_ / "pipes", fs::perms::owner_all, fs::perm_options::replace);
  fs::create_directories(dir_ / "record");
  fs::create_directories(dir_ / "bin");
  fs::create_directories(dir_ / "tmp");
  fs::create_directories(dir_ / "cfg");
  oslayer::registry::set_root(dir_ / "registry");
  oslayer::pipe::set_socket_dir(dir_ / "pipes");
  write_text(dir_ / "bin" / "powershell.exe",
             fmt::format("#!/bin/sh\nprintf '%s\\n' \"$@\" > '{0}/argv.tmp' && mv '{0}/argv.tmp' '{0}/argv.txt'\n",
                         record_dir().string()));
  fs::permissions(dir_ / "bin" / "powershell.exe", fs::perms::owner_all);
  write_text(installer(), "msi");
  vesk_client::updater::UpdaterServiceSettings s;
  s.connect_timeout = 10s;
  s.response_timeout = 10s;
  s.server_uid = ::geteuid();  // the fake service runs as the test's user
  vesk_client::updater::set_updater_service_settings(s);
}

std::string FakeUpdaterWorld::installer_sha256() {
  // SHA-256 of "msi", the installer's bytes.
  vesk_client::updater::Sha256 hash;
  const std::string_view bytes = "msi";
  hash.update(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
  return hash.finish_hex();
}

FakeUpdaterWorld::~FakeUpdaterWorld() {
  vesk_client::updater::set_updater_service_settings(vesk_client::updater::UpdaterServiceSettings{});
  oslayer::service::set_denied_rights(0, 0);
  oslayer::pipe::set_socket_dir(std::nullopt);
  oslayer::registry::set_root(std::nullopt);
}

oslayer::env::VariableMap FakeUpdaterWorld::variables() const {
  return oslayer::env::VariableMap{{"PATH", (dir_ / "bin").string()},
                                   {"TMPDIR", (dir_ / "tmp").string()},
                                   {"VESK_CONFIG_DIR", (dir_ / "cfg").string()},
                                   {"HOME", dir_.string()}};
}

bool FakeUpdaterWorld::install_fake_service(std::string_view mode, std::uint32_t start,
                                            std::optional<fs::path> pipes) const {
  const std::string image = fmt::format("\"{}\" --vesk-test-helper=fake_updater \"{}\" \"{}\" {}",
                                        oslayer::env::current_exe()->string(),
                                        pipes.value_or(dir_ / "pipes").string(), record_dir().string(), mode);
  return oslayer::service::install(vesk_client::updater::kUpdaterServiceName, image, start) == 0;
}

}  // namespace vesk_client::test_support
