#pragma once
// What the tests of the extension's objects share: references released
// through the object's own table, objects made as Explorer makes them, and
// an environment of their own (agent pipe, workspace registry, user folder).

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "oslayer/env.hpp"
#include "oslayer/pipe.hpp"
#include "vesk-shell-ext/abi.hpp"
#include "vesk-shell-ext/agent_client.hpp"
#include "vesk-shell-ext/com_server.hpp"
#include "vesk-shell-ext/overlay_cache.hpp"
#include "vesk-testing/files.hpp"
#include "vesk-testing/temp_dir.hpp"

namespace shell_test {

namespace abi = vesk_shell_ext::abi;

// One counted reference to an interface, released through its table.
template <class I>
class Ref {
 public:
  Ref() = default;
  explicit Ref(I* p) : p_(p) {}
  Ref(Ref&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  Ref& operator=(Ref&& o) noexcept {
    reset();
    p_ = std::exchange(o.p_, nullptr);
    return *this;
  }
  ~Ref() { reset(); }
  I* get() const { return p_; }
  I* operator->() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }
  void** put() {
    reset();
    return reinterpret_cast<void**>(&p_);
  }
  void reset() {
    if (I* p = std::exchange(p_, nullptr)) p->lpVtbl->Release(p);
  }

 private:
  I* p_ = nullptr;
};

template <class I>
Ref<I> create(const abi::CLSID& clsid, const abi::IID& iid) {
  Ref<abi::IClassFactory> factory;
  EXPECT_EQ(vesk_shell_ext::com_server::dll_get_class_object(&clsid, &abi::IID_IClassFactory, factory.put()),
            abi::S_OK);
  Ref<I> object;
  if (factory) {
    EXPECT_EQ(factory->lpVtbl->CreateInstance(factory.get(), nullptr, &iid, object.put()), abi::S_OK);
  }
  return object;
}

// A private pipe folder, agent pipe name, workspace registry and user data
// folder; the caches of earlier tests are forgotten.
class ShellEnvironment : public ::testing::Test {
 protected:
  void SetUp() override {
    oslayer::pipe::set_socket_dir(dir_.path());
    vesk_shell_ext::ipc_client::AgentPipeClient::reset_breaker_for_testing();
    vesk_shell_ext::overlay::invalidate_overlay_cache({});
    std::filesystem::create_directories(config_dir());
    std::filesystem::create_directories(app_data());
    set_environment({});
  }
  void TearDown() override {
    env_.reset();
    oslayer::pipe::set_socket_dir(std::nullopt);
    vesk_shell_ext::ipc_client::AgentPipeClient::reset_breaker_for_testing();
  }

  std::filesystem::path config_dir() const { return dir_ / "config"; }
  std::filesystem::path app_data() const { return dir_ / "appdata"; }

  // The agent on `pipe_name` ("nobody" when none runs) and any more variables.
  void set_environment(oslayer::env::VariableMap extra, std::string pipe_name = "nobody") {
    env_.reset();
    oslayer::env::VariableMap vars{{"VESK_AGENT_IPC", std::move(pipe_name)},
                                   {"VESK_CONFIG_DIR", config_dir().string()},
                                   {"LOCALAPPDATA", app_data().string()}};
    for (auto& [k, v] : extra) vars[k] = v;
    env_.emplace(std::move(vars));
  }

  void mount(const std::vector<std::string>& roots) {
    std::string json = "{\"workspaces\": [";
    for (std::size_t i = 0; i < roots.size(); ++i) {
      if (i > 0) json += ", ";
      json += "\"";
      for (char c : roots[i]) {
        if (c == '\\' || c == '"') json += '\\';
        json += c;
      }
      json += "\"";
    }
    json += "]}";
    vesk_testing::write_file(config_dir() / "mounted-workspaces.json", json);
  }

  vesk_testing::TempDir dir_{"shell"};
  std::optional<oslayer::env::ScopedVariables> env_;
};

}  // namespace shell_test
