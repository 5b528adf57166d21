#pragma once
// A private virtual X server for tests and benchmarks:
//
//   auto server = oslayer::x11::XvfbServer::start();   // none: no Xvfb here
//   server->name()                                       // ":37"
//
// Xvfb picks a free display number itself and reports it on a pipe
// (-displayfd), so parallel runs never collide; the server is ended when the
// object goes. Waiting for it is bounded.

#include <memory>
#include <optional>
#include <string>
#include <sys/types.h>

namespace oslayer::x11 {

class XvfbServer {
 public:
  // 1920 x 1080 x 24 with RandR, unless `screen` says otherwise ("WxHxD").
  [[nodiscard]] static std::unique_ptr<XvfbServer> start(const std::string& screen = "1920x1080x24");
  ~XvfbServer();
  XvfbServer(const XvfbServer&) = delete;
  XvfbServer& operator=(const XvfbServer&) = delete;

  [[nodiscard]] const std::string& name() const { return name_; }

 private:
  XvfbServer(pid_t pid, std::string name) : pid_(pid), name_(std::move(name)) {}
  pid_t pid_;
  std::string name_;
};

// The display a test should use: a private server started for the process
// (kept until exit) when Xvfb is installed, else $DISPLAY; none when neither
// is there.
[[nodiscard]] std::optional<std::string> test_display();

}  // namespace oslayer::x11
