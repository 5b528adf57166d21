// vesk-demo-checkout: a demo workspace from a server, through the client
// library as the client program itself signs in and checks out.
//
//   vesk-demo-checkout --server URL [--user U --password-file F] DEST
//
// Signs in to URL's origin (the reference server's default account unless
// told otherwise; the password is the first line of F), trusting the
// server's certificate on first use and saving the login as the client
// does (credentials.json in the configuration folder), then checks the
// repository's head out into DEST. Prints "checked out r{} ({} files) into
// {}" and exits 0; else prints the error and exits 1; 2 for a wrong command
// line.

#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "oslayer/env.hpp"
#include "oslayer/file.hpp"
#include "support/reference_server.hpp"
#include "vesk-client/ops/checkout.hpp"
#include "vesk-client/runtime/runtime.hpp"

namespace {

namespace ops = vesk_client::ops;

constexpr const char* kUsage = "usage: vesk-demo-checkout --server URL [--user U --password-file F] DEST\n";

int usage() {
  std::cerr << kUsage;
  return 2;
}

int failed(const std::string& text) {
  std::cerr << "vesk-demo-checkout: " << text << "\n";
  return 1;
}

// The first line of the file, without its line end.
std::optional<std::string> first_line(const std::string& path, std::string& error) {
  auto file = oslayer::file::File::open(path, oslayer::file::OpenMode::ReadOnly);
  if (!file) {
    error = fmt::format("cannot read the password file {}: {}", path, file.error().text);
    return std::nullopt;
  }
  auto bytes = file->read_to_end();
  if (!bytes) {
    error = fmt::format("cannot read the password file {}: {}", path, bytes.error().text);
    return std::nullopt;
  }
  std::string text(bytes->begin(), bytes->end());
  text = text.substr(0, text.find('\n'));
  if (!text.empty() && text.back() == '\r') text.pop_back();
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  oslayer::env::ignore_broken_pipe();
  const std::vector<std::string> args(argv + 1, argv + argc);
  std::optional<std::string> server, user, password_file, dest;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--help" || a == "-h") {
      std::cout << kUsage;
      return 0;
    }
    std::optional<std::string>* slot = a == "--server" ? &server
                                       : a == "--user" ? &user
                                       : a == "--password-file" ? &password_file
                                                                : nullptr;
    if (slot != nullptr) {
      if (i + 1 >= args.size() || slot->has_value()) return usage();
      *slot = args[++i];
    } else if (a.starts_with("-") || dest) {
      return usage();
    } else {
      dest = a;
    }
  }
  if (!server || !dest || user.has_value() != password_file.has_value()) return usage();

  std::string password = vesk_client::test_support::kReferencePassword;
  if (password_file) {
    std::string error;
    auto read = first_line(*password_file, error);
    if (!read) return failed(error);
    password = std::move(*read);
  }
  const std::string username = user.value_or(vesk_client::test_support::kReferenceUser);

  vesk_client::runtime::Runtime runtime;
  // Trust on first use: the server's certificate is pinned with the login.
  auto login = runtime.block_on(ops::connect_and_login(*server, username, password, "", /*insecure_tls=*/true,
                                                       /*trust_new_cert=*/false));
  if (!login) return failed(fmt::format("sign-in to {} failed: {}", *server, login.error().to_string()));

  ops::CheckoutRequest request;
  request.server_url = *server;
  request.root = *dest;
  auto checkout = runtime.block_on(ops::checkout_repository(runtime, std::move(request)));
  if (!checkout) return failed(fmt::format("checkout failed: {}", checkout.error().to_string()));
  std::cout << fmt::format("checked out r{} ({} files) into {}", checkout->base_rev, checkout->files, checkout->root)
            << std::endl;
  return 0;
}
