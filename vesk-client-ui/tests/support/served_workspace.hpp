#pragma once
// What a test needs to run the built client as a user runs it: a home of its
// own, the reference server in a process of its own serving a small seeded
// repository, and a workspace that the demo checkout took from it (signed
// in as the client signs in, its login saved in the home).
//
//   ServedWorkspace served(dir.path(), VESK_REFERENCE_SERVER_BIN, VESK_DEMO_CHECKOUT_BIN);
//   ASSERT_EQ(served.start(), "");
//   vesk_testing::run_program(VESK_CLIENT_PROGRAM, {"--target", served.workspace().string()}, served.env());
//
// The programs' paths come from the test's compile definitions. Header-only:
// its user is a test program of its own or a batch.

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "vesk-testing/child_process.hpp"
#include "vesk-testing/files.hpp"

namespace vesk_client_ui::test_support {

class ServedWorkspace {
 public:
  ServedWorkspace(std::filesystem::path dir, std::string server_program, std::string checkout_program)
      : dir_(std::move(dir)), server_program_(std::move(server_program)),
        checkout_program_(std::move(checkout_program)) {
    namespace fs = std::filesystem;
    for (const char* sub : {"local", "config", "cache", "xdg-config", "xdg-data", "xdg-cache", "run"})
      fs::create_directories(home() / sub);
    fs::permissions(home() / "run", fs::perms::owner_all, fs::perm_options::replace);
  }
  ~ServedWorkspace() {
    if (server_ && server_->running()) {
      server_->kill(SIGTERM);
      (void)server_->wait(std::chrono::seconds(20));
    }
  }
  ServedWorkspace(const ServedWorkspace&) = delete;
  ServedWorkspace& operator=(const ServedWorkspace&) = delete;

  // The home is there from the start; this seeds readme.txt and
  // Art/hero.txt, starts the server and checks r1 out. The failure's text,
  // empty when all is ready.
  std::string start() {
    using namespace std::chrono_literals;
    vesk_testing::write_file(dir_ / "seed" / "readme.txt", "hello\n");
    vesk_testing::write_file(dir_ / "seed" / "Art" / "hero.txt", "hero\n");
    server_.emplace(vesk_testing::ProgramRun::start(
        server_program_, {"--root", (dir_ / "server").string(), "--seed", (dir_ / "seed").string()}, env()));
    const std::regex listening(R"(listening h2c=[0-9]+ tls=([0-9]+)\n)");
    std::smatch m;
    std::string out;
    for (const auto deadline = std::chrono::steady_clock::now() + 30s;
         std::chrono::steady_clock::now() < deadline && server_->running();) {
      out = server_->out_so_far();
      if (std::regex_search(out, m, listening)) break;
      std::this_thread::sleep_for(20ms);
    }
    if (!std::regex_search(out, m, listening)) return "the server did not listen: " + out;
    url_ = "https://127.0.0.1:" + m[1].str();
    const vesk_testing::ProgramResult checked =
        vesk_testing::run_program(checkout_program_, {"--server", url_, workspace().string()}, env(), 60s);
    if (checked.code != 0 || checked.out.find("checked out r1 (") == std::string::npos)
      return "the checkout failed: " + checked.out + checked.err;
    return "";
  }

  [[nodiscard]] std::filesystem::path home() const { return dir_ / "home"; }
  [[nodiscard]] std::filesystem::path workspace() const { return dir_ / "workspace"; }
  [[nodiscard]] const std::string& url() const { return url_; }

  // Everything the programs see of the user's environment besides what this
  // process has: the home's folders, automatic updates off, no display, no
  // headless run and no targets file unless `extra` ("NAME=value", or
  // "NAME" to leave it unset) says otherwise.
  [[nodiscard]] std::vector<std::string> env(const std::vector<std::string>& extra = {}) const {
    std::vector<std::string> vars = {"HOME=" + home().string(),
                                     "XDG_CONFIG_HOME=" + (home() / "xdg-config").string(),
                                     "XDG_DATA_HOME=" + (home() / "xdg-data").string(),
                                     "XDG_CACHE_HOME=" + (home() / "xdg-cache").string(),
                                     "XDG_RUNTIME_DIR=" + (home() / "run").string(),
                                     "LOCALAPPDATA=" + (home() / "local").string(),
                                     "VESK_CONFIG_DIR=" + (home() / "config").string(),
                                     "VESK_CACHE_DIR=" + (home() / "cache").string(),
                                     "VESK_DISABLE_AUTO_UPDATE=1",
                                     "LSAN_OPTIONS=print_suppressions=0",
                                     "DISPLAY",
                                     "WELMO_HEADLESS",
                                     "WELMO_HEADLESS_FRAMES",
                                     "VESK_TARGETS_FILE"};
    for (const std::string& add : extra) {
      const std::string name = add.substr(0, add.find('='));
      std::erase_if(vars, [&](const std::string& v) { return v.substr(0, v.find('=')) == name; });
      vars.push_back(add);
    }
    return vars;
  }

 private:
  std::filesystem::path dir_;
  std::string server_program_;
  std::string checkout_program_;
  std::optional<vesk_testing::ProgramRun> server_;
  std::string url_;
};

}  // namespace vesk_client_ui::test_support
