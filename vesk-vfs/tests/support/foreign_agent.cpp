// The foreign agent forks through the test support library, which only test
// builds have.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>

#include "support/fake_agent.hpp"
#include "vesk-testing/child_process.hpp"

namespace vesk_vfs::testing {

// Completes the type the header only declares; the destructor must stay where this definition is
// visible, because unique_ptr needs the full type to delete it.
struct ForeignAgent::Child {
  vesk_testing::ChildProcess process;
};

bool ForeignAgent::can_run() { return ::geteuid() == 0; }

ForeignAgent::ForeignAgent(std::string name) : name_(std::move(name)) {
  const auto path = oslayer::pipe::socket_path(name_);
  if (!path) throw std::runtime_error("no socket path: " + path.error().text);
  ::unlink(path->c_str());
  const std::string where = path->string();
  auto process = vesk_testing::ChildProcess::fork([where](vesk_testing::ChildLink& link) {
    constexpr uid_t nobody = 65534;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // An equal size is refused too, which keeps room for the closing zero that addr{} supplies.
    if (where.size() >= sizeof addr.sun_path) return 1;
    std::memcpy(addr.sun_path, where.c_str(), where.size());
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return 2;
    // The group is changed first, since after setuid the process no longer has the right to change
    // it.
    if (::setgid(nobody) != 0 || ::setuid(nobody) != 0) return 3;
    // Listening comes after the drop because on Linux a connecting client sees the peer
    // credentials recorded at listen().
    if (::listen(fd, 4) != 0) return 4;
    link.send("ready");
    const int conn = ::accept(fd, nullptr, nullptr);
    if (conn < 0) return 5;
    (void)link.receive();  // the client is done
    long total = 0;
    char buf[4096];
    for (;;) {
      // Counts what is already buffered and stops at end of stream or when nothing is left,
      // without waiting, so the client must have finished before the report is asked for.
      const ssize_t n = ::recv(conn, buf, sizeof buf, MSG_DONTWAIT);
      if (n <= 0) break;
      total += n;
    }
    link.send(std::to_string(total));
    return 0;
  });
  if (process.receive() != "ready") throw std::runtime_error("foreign agent did not start");
  child_ = std::make_unique<Child>(Child{std::move(process)});
}

long ForeignAgent::received() {
  child_->process.send("report");
  const auto line = child_->process.receive();
  if (!line) return -1;
  return std::stol(*line);
}

ForeignAgent::~ForeignAgent() {
  if (child_) (void)child_->process.wait();
  if (const auto path = oslayer::pipe::socket_path(name_)) ::unlink(path->c_str());
}

}  // namespace vesk_vfs::testing
