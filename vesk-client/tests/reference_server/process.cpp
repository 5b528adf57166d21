// The reference server across restarts and processes, and under bad input.

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>

#include "reference_server/smoke.hpp"
#include <fmt/format.h>

#include "vesk-client/grpc/call.hpp"
#include "vesk-client/workspace/paths.hpp"
#include "vesk-testing/child_process.hpp"
#include "vesk-testing/eventually.hpp"
#include "vesk-testing/files.hpp"
#include "vesk-testing/temp_dir.hpp"

// POSIX leaves it to the program to declare this variable. It has to stand at global scope: inside
// the namespaces below, the name would mean a different variable that nothing defines.
extern char** environ;

namespace reference_smoke {
namespace {

using ReferenceProcess = ReferenceFixture;

// Reads the whole stream and joins the entries of its chunks in the order they arrive, so the
// result does not depend on how the server splits them. A failed stream is recorded as a test
// failure and gives an empty list.
std::vector<std::string> snapshot_paths(ReferenceFixture& f, transport::ServiceClients& api) {
  auto chunks = f.drain(api.repo.stream_tree_snapshot(vr::StreamTreeSnapshotRequest{}));
  EXPECT_TRUE(chunks.has_value()) << (chunks ? "" : chunks.error().message());
  std::vector<std::string> out;
  if (chunks) {
    for (const auto& c : *chunks) {
      for (const auto& e : c.entries) out.push_back(e.path);
    }
  }
  return out;
}

// Collects what a client can see before the restart (head, repository id, tree and token) and
// expects the same afterwards. Only the certificate may differ.
TEST_F(ReferenceProcess, ARestartOnTheSameFolderAndPortWithAnotherCertificateServesTheSameRepository) {
  server_->seed_revision({{.path = "art/hero.psd", .bytes = vesk_testing::pattern_bytes(5000)},
                          {.path = "readme.txt", .bytes = bytes_of("hi")}});
  const std::string token = server_->issue_token();
  const auto tls_port = server_->tls_port();
  const auto head = server_->head();
  const auto uuid = server_->repo_uuid();
  std::vector<std::string> before;
  {
    // The inner block ends these clients before the server they talk to is replaced.
    auto api = clients(Link::Tls, token);
    before = snapshot_paths(*this, api);
  }
  // Kept to tell later whether the clients met a different certificate. It has to be read before
  // the restart, while the first certificate is the last one seen.
  const auto first_seen = observed_.load();

  start(TestCertificates::get().rotated);
  EXPECT_EQ(server_->tls_port(), tls_port);
  auto api = clients(Link::Tls, token);  // the token issued before the restart
  auto got = run(api.repo.get_head(vr::GetHeadRequest{}));
  ASSERT_TRUE(got.has_value()) << got.error().message();
  EXPECT_EQ(got->message.head_rev, head);
  EXPECT_EQ(got->message.repo_uuid, uuid);
  EXPECT_EQ(snapshot_paths(*this, api), before);
  EXPECT_NE(observed_.load(), first_seen);  // the other certificate answered
}

TEST_F(ReferenceProcess, GarbageRequestBytesGetAStatusAndTheServerGoesOn) {
  const std::string token = server_->issue_token();
  // A plain gRPC client can send bytes the typed one would never encode. It carries the same token
  // and repository metadata as a normal client, so the requests fail over their body and not over
  // a missing sign-in.
  grpc::Client raw(channel(Link::Tls).with_interceptor(
      transport::attach_request_metadata(transport::MetadataInterceptor{token, kReferenceSlug})));
  for (const char* method : {"GetHead", "StreamTreeSnapshot", "GetFileManifest"}) {
    SCOPED_TRACE(method);
    const grpc::Bytes garbage = {0xff, 0xff, 0xff, 0x0f, 0x42};
    auto r = run(raw.unary({"vesk.rpc.v1.RepoService", method}, garbage));
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().code(), grpc::StatusCode::InvalidArgument) << r.error().message();
  }
  // A normal request afterwards shows that the bad ones did not take the server down.
  auto api = clients(Link::Tls, token);
  EXPECT_TRUE(run(api.repo.get_head(vr::GetHeadRequest{})).has_value());
}

// The program serves a seeded folder to this process's client.
TEST_F(ReferenceProcess, TheProgramServesASeededFolderToAClientInAnotherProcess) {
  const auto folder = dir_ / "seed";
  const auto map = vesk_testing::pattern_bytes(40'000);
  vesk_testing::write_file(folder / "level/map.bin", std::span(map));
  vesk_testing::write_file(folder / "notes.txt", "notes");
  const auto token_file = dir_ / "token";

  // O_CLOEXEC keeps the child from inheriting these four descriptors. Otherwise it would hold a
  // write end of its own input pipe, and closing ours at the end would never give it the end of
  // input it waits for.
  int to_child[2], from_child[2];
  ASSERT_EQ(pipe2(to_child, O_CLOEXEC), 0);
  ASSERT_EQ(pipe2(from_child, O_CLOEXEC), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The copies made by dup2 do not carry the close-on-exec flag, so the child keeps exactly these
  // two ends, as its standard input and output.
  posix_spawn_file_actions_adddup2(&actions, to_child[0], 0);
  posix_spawn_file_actions_adddup2(&actions, from_child[1], 1);
  const std::vector<std::string> args = {VESK_REFERENCE_SERVER_BIN, "--root", (dir_ / "other").string(),
                                         "--seed", folder.string(), "--token-file", token_file.string()};
  // The pointers lead into the strings of `args`, which must therefore stay alive and unchanged
  // until the spawn. The list has to end with a null pointer.
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  // posix_spawn returns the error number itself, so 0 is the only success. It takes argv[0] as a
  // path and does not search PATH.
  ASSERT_EQ(posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  // The child has its own copies by now. If this process kept the write end of the output pipe
  // open, the read below would never end when the child dies without printing a line.
  close(to_child[0]);
  close(from_child[1]);

  // One line once it serves; the read blocks until then (or the child dies).
  std::string line;
  // Reads one byte at a time so as to stop right at the newline. End of input or an error ends the
  // loop as well, and the shortened line then fails the check below.
  for (char c; read(from_child[0], &c, 1) == 1 && c != '\n';) line += c;
  close(from_child[0]);
  unsigned h2c = 0, tls = 0;
  ASSERT_EQ(std::sscanf(line.c_str(), "listening h2c=%u tls=%u", &h2c, &tls), 2) << line;

  {
    auto config = transport::build_tls_config(trust({"h2"}));
    ASSERT_TRUE(config.has_value());
    transport::TcpTlsConnector c{"127.0.0.1", *config, static_cast<std::uint16_t>(tls)};
    grpc::ChannelOptions options;
    options.authority = "127.0.0.1:" + std::to_string(tls);
    // The token is read from the file the child wrote, and only after its ready line has arrived.
    transport::ServiceClients api(grpc::Channel(rt_.executor(), c.connector(), options),
                                  transport::MetadataInterceptor{vesk_testing::read_file(token_file), kReferenceSlug});
    // Folders are entries too, so the two seeded files give three paths.
    EXPECT_EQ(snapshot_paths(*this, api), (std::vector<std::string>{"level", "level/map.bin", "notes.txt"}));
  }
  close(to_child[1]);  // end of input stops it
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  // The exit code means something only if the program ended by itself, so that is asked first. A
  // death by signal fails here too.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

// Started by a script in the background it has no input: it serves until a
// signal, and the demo checkout signs in to it and checks its repository out
// as the client would.
TEST(ReferenceProgram, WithNoInputItServesTheDemoCheckoutUntilSigterm) {
  // Runs the server and the demo checkout as separate programs, with everything they write kept in
  // one temporary folder: first a refused sign-in, then a checkout, then a second one into the
  // same folder.
  vesk_testing::TempDir dir("ref-program");
  vesk_testing::write_file(dir / "seed/README.md", "# demo\n");
  vesk_testing::write_file(dir / "seed/src/main.cpp", "int main() {}\n");
  vesk_testing::write_file(dir / "wrong-password", "not it\n");
  const auto help = vesk_testing::run_program(VESK_REFERENCE_SERVER_BIN, {"--help"});
  EXPECT_EQ(help.code, 0);
  EXPECT_TRUE(help.out.starts_with("usage: vesk-reference-server --root DIR")) << help.out;

  auto server = vesk_testing::ProgramRun::start(
      VESK_REFERENCE_SERVER_BIN, {"--root", (dir / "server").string(), "--seed", (dir / "seed").string()});
  unsigned h2c = 0, tls = 0;
  // The output is polled until both port numbers can be read from it. sscanf returns how many it
  // filled in, so anything but 2 means the line is not there yet.
  ASSERT_TRUE(vesk_testing::eventually([&] {
    return std::sscanf(server.out_so_far().c_str(), "listening h2c=%u tls=%u", &h2c, &tls) == 2;
  })) << server.out_so_far();
  const std::string url = fmt::format("https://127.0.0.1:{}", tls);
  // Points the program's home, configuration and cache into the temporary folder, so a sign-in
  // saved on the machine cannot affect the result.
  const std::vector<std::string> env = {"HOME=" + dir.path().string(), "VESK_CONFIG_DIR=" + (dir / "config").string(),
                                        "LOCALAPPDATA=" + (dir / "local").string(),
                                        "VESK_CACHE_DIR=" + (dir / "cache").string()};

  // The refused attempt has a target folder of its own, which leaves "workspace" untouched for the
  // checkout that should succeed.
  const auto denied = vesk_testing::run_program(
      VESK_DEMO_CHECKOUT_BIN,
      {"--server", url, "--user", kReferenceUser, "--password-file", (dir / "wrong-password").string(),
       (dir / "denied").string()},
      env);
  EXPECT_EQ(denied.code, 1);
  EXPECT_NE(denied.err.find("invalid username or password"), std::string::npos) << denied.err;

  const auto ws = dir / "workspace";
  const auto done = vesk_testing::run_program(VESK_DEMO_CHECKOUT_BIN, {"--server", url, ws.string()}, env);
  ASSERT_EQ(done.code, 0) << done.err;
  // The seeded folder became revision 1. It holds three entries, "README.md", "src" and
  // "src/main.cpp", of which two are files.
  EXPECT_EQ(done.out, fmt::format("checked out r1 (2 files) into {}\n", ws.string())) << "files, not the folder";
  EXPECT_EQ(vesk_testing::read_file(ws / "src/main.cpp"), "int main() {}\n");
  // Starts from a subfolder, so the search has to climb to the parent to find the workspace.
  const auto root = workspace::find_workspace_root((ws / "src").string());
  ASSERT_TRUE(root.has_value()) << root.error().to_string();
  EXPECT_EQ(*root, ws);
  // The sign-in was saved under the server's URL, in the configuration folder named by the
  // environment above.
  EXPECT_NE(vesk_testing::read_file(dir / "config/credentials.json").find("\"" + url + "\""), std::string::npos);

  // Still there for a second client, and gone with exit 0 on SIGTERM.
  const auto again = vesk_testing::run_program(VESK_DEMO_CHECKOUT_BIN, {"--server", url, ws.string()}, env);
  EXPECT_EQ(again.code, 1);
  EXPECT_NE(again.err.find("already holds a Vesk workspace"), std::string::npos) << again.err;
  server.kill(SIGTERM);
  EXPECT_EQ(server.wait(std::chrono::seconds(20)).code, 0);
}

// No server runs here, so each of these has to be refused from the arguments alone. Code 2 keeps a
// wrong command line apart from the failed checkouts above, which exit with 1.
TEST(ReferenceProgram, WrongCommandLinesOfTheDemoCheckoutExitTwo) {
  // In order: nothing at all, no server, an option without its value, no destination, two
  // destinations, a user without a password file, and an unknown option.
  const std::vector<std::vector<std::string>> cases = {
      {}, {"dest"}, {"--server"}, {"--server", "https://127.0.0.1:1"}, {"--server", "https://127.0.0.1:1", "a", "b"},
      {"--server", "https://127.0.0.1:1", "--user", "alice", "dest"}, {"--bogus", "dest"},
  };
  for (const auto& args : cases) {
    const auto r = vesk_testing::run_program(VESK_DEMO_CHECKOUT_BIN, args);
    EXPECT_EQ(r.code, 2) << ::testing::PrintToString(args);
    EXPECT_NE(r.err.find("usage: vesk-demo-checkout"), std::string::npos);
  }
}

}  // namespace
}  // namespace reference_smoke
