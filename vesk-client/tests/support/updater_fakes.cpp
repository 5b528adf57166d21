/*
 * Plays the programs at both ends of the updater hand-off and builds the folders they work in. The
 * test process creates a FakeUpdaterWorld, which redirects registry, pipe folder and service
 * settings, while the fakes run as separate processes of the same executable, so everything they
 * need arrives as arguments. Their findings come back as files in the record folder, most of them
 * renamed into place so that a polling test finds them whole. Control goes the other way through
 * marker files there: run-scripts has to exist before the fake PowerShell starts, client-gone may
 * appear while its script is waiting.
 */
#include "support/updater_fakes.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <signal.h>

#include <array>
#include <cctype>
#include <fstream>
#include <optional>
#include <regex>
#include <sstream>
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

// The stream is a temporary, so the file is flushed and closed when the call returns and another
// process can read it at once.
void write_text(const fs::path& p, std::string_view text) { std::ofstream(p, std::ios::binary) << text; }

// Existence is tested before the time, so a file that is already there gives true even with a
// limit of zero.
bool wait_for_file(const fs::path& p, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!fs::exists(p)) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

namespace {

// The temporary name lies in the target's own folder, which keeps the rename within one file
// system: a reader sees no file, the previous one or the complete new one.
void write_atomically(const fs::path& p, std::string_view text) {
  write_text(p.string() + ".tmp", text);
  fs::rename(p.string() + ".tmp", p);
}

std::string read_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// The text of a single-quoted PowerShell literal (ASCII quotes only: the
// tests' paths hold no typographic ones).
std::string unquote(std::string text) {
  // Stepping past the quote that was kept stops it from pairing with the next one: it''s becomes
  // it's, and four quotes in a row become two, not one.
  for (std::size_t at = 0; (at = text.find("''", at)) != std::string::npos; ++at) text.erase(at, 1);
  return text;
}

// PowerShell's -eq ignores case between strings, so the digests may differ in letter case here as
// well. The length test also keeps the index within b.
bool same_hex(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

// Carries out the fallback installer script as PowerShell would, statement
// by statement, for the statements that script is made of; any other ends
// the run with exit code 9 and the statement in script-unknown.txt.
// "msiexec.exe" records its arguments in msiexec.txt and the bytes it was
// given in installed.msi, and succeeds; another started program is
// appended to started.txt. The client counts as gone once its process has
// ended or client-gone exists.
int run_installer_script(const fs::path& record, const fs::path& script) {
  // The whole script is in memory before its first statement runs, so the statement that deletes
  // the script cannot disturb the run.
  std::vector<std::string> lines;
  {
    std::istringstream in(read_text(script));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
  }
  // Index of the next unread line, shared by the main loop and skip_block: skipping a block just
  // moves it forward.
  std::size_t next = 0;
  // Skips the rest of the block whose opening line was the last one read.
  const auto skip_block = [&] {
    // Depth 1 stands for the block already opened. A nested if takes it 1, 2, 1, 0, and next then
    // points behind the outer closing line. A line such as "} catch {}" starts with a brace but
    // does not end with an opening one, so it closes one level.
    for (int depth = 1; next < lines.size() && depth > 0;) {
      const std::string& l = lines[next++];
      if (l.starts_with("}")) --depth;
      if (l.ends_with("{")) ++depth;
    }
  };
  // The pattern has to match the entire line. The matches in m point into that line, which stays
  // valid because lines is not changed after loading.
  const auto is = [](const std::string& line, const char* pattern, std::smatch& m) {
    return std::regex_match(line, m, std::regex(pattern));
  };
  // Starting at the present moment means a wait loop without a deadline statement before it ends
  // at once.
  auto deadline = std::chrono::steady_clock::now();
  std::optional<std::string> held;  // the bytes read through the handle
  std::string hash;
  // Neither 0 nor 3010, so $ok stays false unless the msiexec statement has run.
  int exit_code = -1;
  bool ok = false;
  std::string state_path, note_name, note_value;
  while (next < lines.size()) {
    const std::string& line = lines[next++];
    std::smatch m;
    // Closing braces of executed blocks need no bookkeeping, since depth is tracked only while
    // skipping. The $obj line is passed over too: earlier state content is not loaded, so the file
    // written later holds the new note alone.
    if (line.empty() || line == "}" || line == "} catch {}" || line == "try {" || line == "$held.Dispose()" ||
        line.starts_with("$ErrorActionPreference = ") || line.starts_with("$obj = if (Test-Path -LiteralPath $stPath)")) {
    } else if (is(line, R"(\$deadline = \(Get-Date\)\.AddSeconds\((\d+)\))", m)) {
      deadline = std::chrono::steady_clock::now() + std::chrono::seconds(std::stoi(m[1]));
    } else if (is(line, R"(while \(\(Get-Process -Id (\d+) -ErrorAction SilentlyContinue\) -and \(Get-Date\) -lt \$deadline\) \{)", m)) {
      const pid_t pid = std::stoi(m[1]);
      // Signal 0 delivers nothing and merely tests whether the process can be signalled.
      while (::kill(pid, 0) == 0 && !fs::exists(record / "client-gone") && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(10ms);
      }
      // The loop above has done the waiting, so the body of the script's own loop is passed over.
      skip_block();
    } else if (line == "$ok = $false") {
      ok = false;
    } else if (line == "$held = $null") {
      held.reset();
    } else if (is(line, R"(try \{ \$held = \[System\.IO\.File\]::Open\('(.*)', 'Open', 'Read', 'Read'\) \} catch \{\})", m)) {
      const fs::path installer = unquote(m[1]);
      // A missing installer leaves held empty, as the script's catch leaves $null, and "if
      // ($held)" then skips its block. Hash and installation both use this copy, so changing the
      // file afterwards affects neither.
      if (fs::is_regular_file(installer)) held = read_text(installer);
    } else if (line == "if ($held) {") {
      if (!held) skip_block();
    } else if (line == "$h = Get-FileHash -InputStream $held -Algorithm SHA256") {
      vesk_client::updater::Sha256 sha;
      sha.update(std::span(reinterpret_cast<const std::uint8_t*>(held->data()), held->size()));
      hash = sha.finish_hex();
    } else if (is(line, R"(if \(\$h\.Hash -eq '([^']*)'\) \{)", m)) {
      // After a mismatch msiexec does not run and exit_code keeps its -1.
      if (!same_hex(hash, m[1].str())) skip_block();
    } else if (is(line, R"(\$p = Start-Process -FilePath 'msiexec\.exe' -ArgumentList @\((.*)\) -Wait -PassThru)", m)) {
      // Written before msiexec.txt, so a test that has waited for the argument list also finds the
      // installer's bytes.
      write_atomically(record / "installed.msi", held.value_or(""));
      write_atomically(record / "msiexec.txt", m[1].str());
      exit_code = 0;
    } else if (line == "$ok = $p.ExitCode -eq 0 -or $p.ExitCode -eq 3010") {
      ok = exit_code == 0 || exit_code == 3010;
    } else if (line == "if (-not $ok) {") {
      if (ok) skip_block();
    } else if (is(line, R"(\$stPath = '(.*)')", m)) {
      state_path = unquote(m[1]);
    } else if (is(line, R"(\$obj \| Add-Member -NotePropertyName '([^']*)' -NotePropertyValue '(.*)' -Force)", m)) {
      note_name = unquote(m[1]);
      note_value = unquote(m[2]);
    } else if (line == "$obj | ConvertTo-Json -Depth 6 | Set-Content -LiteralPath $stPath -Encoding UTF8") {
      // Doubled braces are literal ones to fmt: name a and value b give {"a":"b"}.
      write_atomically(state_path, fmt::format(R"({{"{}":"{}"}})", note_name, note_value));
    } else if (is(line, R"(if \(Test-Path -LiteralPath '(.*)'\) \{)", m)) {
      if (!fs::exists(fs::path(unquote(m[1])))) skip_block();
    } else if (line.starts_with("Start-Process -FilePath ")) {
      // Appending keeps several starts in script order, each with its full statement.
      std::ofstream(record / "started.txt", std::ios::app) << line << "\n";
    } else if (line == "Remove-Item -LiteralPath $MyInvocation.MyCommand.Path -Force -ErrorAction SilentlyContinue") {
      fs::remove(script);
    } else {
      write_atomically(record / "script-unknown.txt", line);
      return 9;
    }
  }
  return 0;
}

}  // namespace

// The fake powershell.exe once run_scripts() was asked for: args record
// folder, then powershell's own ("... -File SCRIPT"). Writes script-done.txt
// (the run's exit code) when it has finished.
VESK_TEST_HELPER(fake_powershell) {
  // Only the last two arguments are fixed, so the options in front of -File may vary.
  if (args.size() < 3 || args[args.size() - 2] != "-File") return 2;
  const fs::path record = args[0];
  const int code = run_installer_script(record, args.back());
  // Written last and for either exit code, so all other records are complete once this file
  // exists.
  write_atomically(record / "script-done.txt", std::to_string(code));
  return code;
}

// The fake updater service: args socket folder, record folder, mode. Serves
// one connection: records the request body, then answers as the mode says.
VESK_TEST_HELPER(fake_updater) {
  if (args.size() != 3) return 2;
  const fs::path record = args[1];
  const std::string mode = args[2];
  // The world's redirection holds only in the test process; this one has to set the folder for
  // itself.
  oslayer::pipe::set_socket_dir(fs::path(args[0]));
  // Sleeping before the listener exists makes an early client find no pipe at first.
  if (mode == "late") std::this_thread::sleep_for(400ms);
  // Groups go first, because without root's uid they could no longer be changed. The switch also
  // precedes the listener, so the socket belongs to the new user.
  if (mode == "nobody") {
    // Another local user takes the pipe name.
    if (::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0) return 7;
  }
  vesk_client::runtime::Runtime rt(1);
  // The coroutine's result becomes the exit code, with 3 to 6 telling which step failed.
  return rt.block_on([&]() -> vesk_client::runtime::Task<int> {
    auto ex = co_await asio::this_coro::executor;
    auto listener = oslayer::pipe::Listener::create(ex, vesk_client::updater::kUpdaterPipeName);
    if (!listener) co_return 3;
    auto stream = co_await listener->accept(std::chrono::steady_clock::now() + 20s);
    if (!stream) co_return 4;
    std::array<std::uint8_t, 4> head{};
    if (!co_await stream->read_exact(head)) co_return 5;
    // The length prefix is little-endian: bytes 2C 01 00 00 announce 300 bytes. Widening each byte
    // first keeps the shift by 24 out of signed int.
    std::vector<std::uint8_t> body(std::uint32_t(head[0]) | std::uint32_t(head[1]) << 8 |
                                   std::uint32_t(head[2]) << 16 | std::uint32_t(head[3]) << 24);
    if (!co_await stream->read_exact(body)) co_return 6;
    const std::string request(body.begin(), body.end());
    // Recorded before the answer goes out, so a client that has its answer can rely on the file.
    write_atomically(record / "request.json", request);
    // 14 is the length of the searched text, which puts id_at on the first of the id's 32
    // characters. The request has to be JSON without a space after the colon.
    const auto id_at = request.find("\"request_id\":\"") + 14;
    const std::string id = request.substr(id_at, 32);

    std::string answer;
    // Set only when the header is to announce a size without a body behind it.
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
      // Spaces after a JSON value are allowed, so the padded answer still parses; too_large
      // announces one byte more than this.
      answer.resize(262'144, ' ');
    } else if (mode == "zero") {
      length = 0;
    } else if (mode == "too_large") {
      length = 262'145;
    } else if (mode == "slow") {
      // Shorter than the 10 s response timeout the world sets, so a test that wants a timeout has
      // to lower that setting.
      std::this_thread::sleep_for(3s);
      answer = fmt::format(R"({{"accepted":true,"request_id":"{}","message":"queued"}})", id);
    }
    // A mode not listed above leaves the answer empty and so sends a zero length, like "zero".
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
  // Sets owner-only access whatever the umask was.
  fs::permissions(dir_ / "pipes", fs::perms::owner_all, fs::perm_options::replace);
  fs::create_directories(dir_ / "record");
  fs::create_directories(dir_ / "bin");
  fs::create_directories(dir_ / "tmp");
  fs::create_directories(dir_ / "cfg");
  oslayer::registry::set_root(dir_ / "registry");
  oslayer::pipe::set_socket_dir(dir_ / "pipes");
  // The shell stub looks for run-scripts once per start, after recording its arguments. With exec
  // the helper takes the shell's place, so its exit code reaches whoever started powershell.exe.
  write_text(dir_ / "bin" / "powershell.exe",
             fmt::format("#!/bin/sh\nprintf '%s\\n' \"$@\" > '{0}/argv.tmp' && mv '{0}/argv.tmp' '{0}/argv.txt'\n"
                         "[ -e '{0}/run-scripts' ] || exit 0\n"
                         "exec '{1}' --vesk-test-helper=fake_powershell '{0}' \"$@\"\n",
                         record_dir().string(), oslayer::env::current_exe()->string()));
  fs::permissions(dir_ / "bin" / "powershell.exe", fs::perms::owner_all);
  // These bytes have to stay equal to those hashed in installer_sha256().
  write_text(installer(), "msi");
  vesk_client::updater::UpdaterServiceSettings s;
  s.connect_timeout = 10s;
  s.response_timeout = 10s;
  s.server_uid = ::geteuid();  // the fake service runs as the test's user
  vesk_client::updater::set_updater_service_settings(s);
}

// The marker's existence is all that counts, so it stays empty.
void FakeUpdaterWorld::run_scripts() const { write_text(record_dir() / "run-scripts", ""); }

void FakeUpdaterWorld::client_gone() const { write_text(record_dir() / "client-gone", ""); }

// Hashes the constant, not the file, so the result stays the original digest even after a test has
// altered the installer.
std::string FakeUpdaterWorld::installer_sha256() {
  // SHA-256 of "msi", the installer's bytes.
  vesk_client::updater::Sha256 hash;
  const std::string_view bytes = "msi";
  hash.update(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
  return hash.finish_hex();
}

// Puts back defaults, not the values found at construction. The denied rights are cleared for
// tests that set them; the folders are left to the owner of the directory.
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
  // Quotes keep paths with spaces in one piece; the mode has to be a single word. The last three
  // items become args[0] to args[2] of fake_updater.
  const std::string image = fmt::format("\"{}\" --vesk-test-helper=fake_updater \"{}\" \"{}\" {}",
                                        oslayer::env::current_exe()->string(),
                                        pipes.value_or(dir_ / "pipes").string(), record_dir().string(), mode);
  return oslayer::service::install(vesk_client::updater::kUpdaterServiceName, image, start) == 0;
}

}  // namespace vesk_client::test_support
