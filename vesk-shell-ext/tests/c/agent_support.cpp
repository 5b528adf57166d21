#include "agent_support.h"

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <unistd.h>

#include "support/fake_agent.hpp"
#include "vesk-core/ipc/ipc.hpp"
#include "vesk-testing/files.hpp"
#include "vesk-testing/temp_dir.hpp"

namespace {

struct World {
  vesk_testing::TempDir home{"shell-c"};
  std::string root;
  std::unique_ptr<vesk_vfs::testing::FakeAgent> agent;
};
std::optional<World> world;

}  // namespace

extern "C" const char* c_test_start(void) {
  try {
    world.emplace();
    const auto config = world->home.path() / "config";
    std::filesystem::create_directories(config);
    std::filesystem::create_directories(world->home.path() / "ws");
    world->root = (world->home.path() / "ws").string();
    vesk_testing::write_file(config / "mounted-workspaces.json", "{\"workspaces\": [\"" + world->root + "\"]}");
    ::setenv("VESK_CONFIG_DIR", config.c_str(), 1);
    ::setenv("LOCALAPPDATA", world->home.path().c_str(), 1);
    world->agent = std::make_unique<vesk_vfs::testing::FakeAgent>("shell-c-" + std::to_string(::getpid()));
    ::setenv("VESK_AGENT_IPC", world->agent->name().c_str(), 1);
    return world->root.c_str();
  } catch (...) {
    return nullptr;
  }
}

extern "C" void c_test_stop(void) { world.reset(); }

extern "C" void c_test_set_state(const char* path, int state) { world->agent->set_overlay_state(path, state); }

extern "C" void c_test_answer_vfs_control(void) {
  using namespace vesk_core::ipc;
  world->agent->push(vesk_vfs::testing::Answer::reply(
      IpcResponse{.ok = true, .payload = VfsControlResponse{.files_affected = 1}}));
}

extern "C" size_t c_test_request_count(void) { return world->agent->requests().size(); }

extern "C" int c_test_last_vfs_op(void) {
  const auto requests = world->agent->requests();
  if (requests.empty()) return -1;
  const auto* vfs = std::get_if<vesk_core::ipc::VfsControlRequest>(&requests.back().payload);
  return vfs ? static_cast<int>(vfs->op) : -1;
}

extern "C" size_t c_test_last_vfs_path_count(void) {
  const auto requests = world->agent->requests();
  if (requests.empty()) return 0;
  const auto* vfs = std::get_if<vesk_core::ipc::VfsControlRequest>(&requests.back().payload);
  return vfs ? vfs->paths.size() : 0;
}
