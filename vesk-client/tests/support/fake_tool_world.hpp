#pragma once
// A workspace with fake external tools, for the diff and merge tool tests:
// shell scripts on a temporary PATH that record their argv, exit with a
// chosen code, optionally write the merged file and optionally block until
// the test releases them. Tracked entries have their base in the local
// chunk cache, so no server is asked.
//
//   class MyTest : public ::testing::Test, protected vesk_client::test_support::FakeToolWorld {};
//   const fs::path working = text_conflict("art/a.txt");
//   install_tool("mirvex.exe", working);
//   set_result(kClean);
//   ... run the tool ...; argv()

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "oslayer/dirs.hpp"
#include "oslayer/env.hpp"
#include "oslayer/pipe.hpp"
#include "vesk-cas/chunk_cache.hpp"
#include "vesk-client/workspace/conflicts.hpp"
#include "vesk-client/workspace/db.hpp"
#include "vesk-client/workspace/files.hpp"
#include "vesk-client/workspace/store.hpp"
#include "vesk-core/hash.hpp"
#include "vesk-testing/files.hpp"
#include "vesk-testing/temp_dir.hpp"

namespace vesk_client::test_support {

using ByteVec = std::vector<std::uint8_t>;

inline ByteVec bytes_of(std::string_view s) { return ByteVec(s.begin(), s.end()); }

inline constexpr std::string_view kMarked = "top\n<<<<<<< mine\nA\n=======\nB\n>>>>>>> theirs\nend\n";
inline constexpr std::string_view kClean = "top\nA and B\nend\n";
inline constexpr std::string_view kBaseText = "top\nbase\nend\n";

inline std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

class FakeToolWorld {
 public:
  explicit FakeToolWorld(const char* name = "vesk-difftool-run") : dir_(name) {
    for (const char* sub : {"config", "cache", "bin", "tmp", "ctl", "ws"}) {
      EXPECT_TRUE(oslayer::dirs::create_dir_all(dir_ / sub));
    }
    EXPECT_TRUE(oslayer::dirs::ensure_private_dir(dir_ / "pipes", "pipe folder"));
    oslayer::pipe::set_socket_dir(dir_ / "pipes");
    env_.emplace(variables());
    root_ = std::filesystem::canonical(dir_ / "ws");
    auto created = workspace::create_workspace_store(root_);
    EXPECT_TRUE(created.has_value());
    store_ = *created;
    state_.workspace_id = "ws-00004242";
    state_.server_origin = "https://127.0.0.1:9";  // never reached: every base is local
    state_.base_rev = 42;
    EXPECT_EQ(::mkfifo((dir_ / "ctl/fifo").c_str(), 0600), 0);
    set_exit_code(0);
  }
  ~FakeToolWorld() {
    release();
    oslayer::pipe::set_socket_dir(std::nullopt);
  }

  FakeToolWorld(const FakeToolWorld&) = delete;
  FakeToolWorld& operator=(const FakeToolWorld&) = delete;

  oslayer::env::VariableMap variables() const {
    return {{"VESK_CONFIG_DIR", (dir_ / "config").string()},
            {"VESK_CACHE_DIR", (dir_ / "cache").string()},
            {"TMPDIR", (dir_ / "tmp").string()},
            {"HOME", dir_.path().string()},
            {"PATH", (dir_ / "bin").string()}};
  }

  // The fake tool, named `name` in the PATH folder. It writes the bytes of
  // ctl/result over `merged` when that file exists, then records its argv,
  // blocks on the fifo when ctl/block exists, and exits with ctl/code.
  void install_tool(const std::string& name, const std::filesystem::path& merged) {
    const std::filesystem::path c = dir_ / "ctl";
    const std::string script = fmt::format(
        "#!/bin/sh\n"
        "C='{0}'\n"
        "echo $$ > \"$C/pid\"\n"
        "if [ -f \"$C/result\" ]; then cat \"$C/result\" > '{1}'; fi\n"
        "printf '%s\\n' \"$@\" > \"$C/argv.tmp\"\n"
        "mv \"$C/argv.tmp\" \"$C/argv\"\n"
        "if [ -f \"$C/block\" ]; then read x < \"$C/fifo\"; fi\n"
        "exit $(cat \"$C/code\")\n",
        c.string(), merged.string());
    vesk_testing::write_file(dir_ / "bin" / name, script);
    ASSERT_EQ(::chmod((dir_ / "bin" / name).c_str(), 0755), 0);
  }
  void use_settings(std::string_view toml) { vesk_testing::write_file(dir_ / "config/diff-tool.toml", toml); }
  void set_exit_code(int code) { vesk_testing::write_file(dir_ / "ctl/code", std::to_string(code)); }
  void set_result(std::string_view text) { vesk_testing::write_file(dir_ / "ctl/result", text); }
  void set_blocking() { vesk_testing::write_file(dir_ / "ctl/block", ""); }
  // Lets a blocked tool end (once).
  void release() {
    if (released_ || !std::filesystem::exists(dir_ / "ctl/block")) return;
    released_ = true;
    std::ofstream(dir_ / "ctl/fifo") << "go\n";
  }
  bool tool_started() const { return std::filesystem::exists(dir_ / "ctl/argv"); }
  std::vector<std::string> argv() const { return lines_of(vesk_testing::read_file(dir_ / "ctl/argv")); }
  pid_t tool_pid() const { return static_cast<pid_t>(std::stoi(vesk_testing::read_file(dir_ / "ctl/pid"))); }
  // The value that follows `option` in the tool's argv.
  std::string arg_after(const std::string& option) const {
    const auto a = argv();
    for (std::size_t i = 0; i + 1 < a.size(); ++i)
      if (a[i] == option) return a[i + 1];
    return {};
  }

  // A tracked entry whose base is two local chunks of kBaseText.
  void track(const std::string& rel, std::string scheduled = "conflicted") {
    workspace::WorkspaceEntrySnapshot entry;
    entry.rel_path = rel;
    entry.repo_path = "/" + rel;
    entry.scheduled_state = std::move(scheduled);
    state_.entries[rel] = entry;
    const std::string a(kBaseText.substr(0, 5)), b(kBaseText.substr(5));
    vesk_core::records::FileManifest::Flat flat;
    flat.total_size = kBaseText.size();
    flat.chunks = {{vesk_core::hash::blake3_digest(a), 0, static_cast<std::uint32_t>(a.size())},
                   {vesk_core::hash::blake3_digest(b), a.size(), static_cast<std::uint32_t>(b.size())}};
    state_.manifests[rel] = flat;
    auto cache = vesk_cas::chunk_cache::open_chunk_cache();
    ASSERT_TRUE(cache.has_value());
    const ByteVec ab = bytes_of(a), bb = bytes_of(b);
    ASSERT_TRUE((*cache)->put(std::vector<vesk_cas::store::ChunkToPut>{{flat.chunks[0].chunk_hash, ab},
                                                                      {flat.chunks[1].chunk_hash, bb}},
                              false));
    ASSERT_TRUE(workspace::save_state(store_, state_).has_value());
  }

  // A text conflict as an update leaves it: markers in the working file and
  // the side folder with base, local and remote.
  std::filesystem::path text_conflict(const std::string& rel) {
    track(rel);
    const std::filesystem::path working = root_ / rel;
    vesk_testing::write_file(working, kMarked);
    EXPECT_TRUE(workspace::write_conflict_sidecar(root_, rel, 41, bytes_of(kBaseText), bytes_of("mine\n"),
                                                  bytes_of("theirs\n")));
    return working;
  }

  std::vector<std::string> commands() const {
    auto ops = store_.oplog->list_operations(100);
    EXPECT_TRUE(ops.has_value());
    std::vector<std::string> out;
    if (ops)
      for (const auto& op : *ops) out.push_back(op.command_invoked);
    return out;
  }
  std::string scheduled(const std::string& rel) const {
    auto s = workspace::load_state(store_);
    EXPECT_TRUE(s.has_value());
    return s ? s->entries.at(rel).scheduled_state : "";
  }
  bool temp_folders_left() const {
    const std::filesystem::path d = dir_ / "tmp/vesk-mirvex";
    return std::filesystem::exists(d) && !std::filesystem::is_empty(d);
  }


 protected:
  vesk_testing::TempDir dir_;
  std::optional<oslayer::env::ScopedVariables> env_;
  std::filesystem::path root_;
  workspace::WorkspaceStore store_;
  workspace::WorkspaceState state_;
  bool released_ = false;
};

}  // namespace vesk_client::test_support
