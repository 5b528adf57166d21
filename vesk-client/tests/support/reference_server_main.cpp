// The reference server as a program, for manual runs and for tests and
// benchmarks that need it in another process.
//
//   vesk-reference-server --root DIR [--port N] [--tls-port N] [--seed FOLDER]
//                         [--token-file PATH] [--cert-file PATH]
//
// Serves the repository kept in DIR (made with the default user and
// repository when new) on 127.0.0.1: h2c always, TLS with a certificate made
// at start (its PEM written to --cert-file). --seed makes a revision on
// "main" whose tree is exactly FOLDER. --token-file receives a token issued
// to the default user (owner-only file). Prints one line
// "listening h2c=PORT tls=PORT" once it serves. It stops, exiting 0, on
// SIGINT or SIGTERM, and at the end of its input when that is a pipe, a
// socket or a terminal; with no input (closed, /dev/null or a file, as a
// script's background job has) it serves until a signal. --help prints the
// usage.

#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <thread>
#include <optional>
#include <string>
#include <vector>

#include "support/reference_server.hpp"
#include "support/tls_fixtures.hpp"
#include "vesk-core/fs_atomic.hpp"

namespace {

constexpr const char* kUsage =
    "usage: vesk-reference-server --root DIR [--port N] [--tls-port N] [--seed FOLDER]"
    " [--token-file PATH] [--cert-file PATH]\n";

int usage() {
  std::cerr << kUsage;
  return 2;
}

// Input whose end means the user (or the program that started this one) is
// done: a pipe, a socket or a terminal. /dev/null and files end at once.
bool input_can_end() {
  struct stat st {};
  if (::fstat(0, &st) != 0) return false;
  return S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode) || ::isatty(0) == 1;
}

std::optional<std::uint16_t> port_of(const std::string& text) {
  try {
    const unsigned long v = std::stoul(text);
    if (v > 65535) return std::nullopt;
    return static_cast<std::uint16_t>(v);
  } catch (...) {
    return std::nullopt;
  }
}

}  // namespace

int main(int argc, char** argv) {
  using namespace vesk_client::test_support;
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() == 1 && (args[0] == "--help" || args[0] == "-h")) {
    std::cout << kUsage;
    return 0;
  }
  // Every thread the server starts inherits the mask; the signals are
  // taken below, by this thread alone.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  ReferenceServer::Options options;
  std::optional<std::string> seed, token_file, cert_file;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (i + 1 >= args.size()) return usage();
    const std::string& v = args[++i];
    if (a == "--root") {
      options.root = v;
    } else if (a == "--port" || a == "--tls-port") {
      const auto p = port_of(v);
      if (!p) return usage();
      (a == "--port" ? options.port : options.tls_port) = *p;
    } else if (a == "--seed") {
      seed = v;
    } else if (a == "--token-file") {
      token_file = v;
    } else if (a == "--cert-file") {
      cert_file = v;
    } else {
      return usage();
    }
  }
  if (options.root.empty()) return usage();

  const auto& cert = TestCertificates::get().self_signed;
  options.tls = TlsServerIdentity{cert.cert_pem, cert.key_pem};
  ReferenceServer server(std::move(options));
  if (seed) server.seed_folder(*seed);
  if (cert_file && !vesk_core::fs_atomic::write_file_atomic(*cert_file, cert.cert_pem, false)) {
    std::cerr << "cannot write " << *cert_file << "\n";
    return 1;
  }
  if (token_file && !vesk_core::fs_atomic::write_file_atomic(*token_file, server.issue_token(), true)) {
    std::cerr << "cannot write " << *token_file << "\n";
    return 1;
  }
  std::cout << "listening h2c=" << server.port() << " tls=" << server.tls_port() << std::endl;
  if (input_can_end()) {
    // The end of input stops the server as a signal would.
    std::thread([] {
      for (std::string line; std::getline(std::cin, line);) {
      }
      ::kill(::getpid(), SIGTERM);
    }).detach();
  }
  int taken = 0;
  sigwait(&stop_signals, &taken);
  return 0;
}
