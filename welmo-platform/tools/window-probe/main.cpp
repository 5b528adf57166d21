// welmo-window-probe: what another program sees of a Welmo window on the X
// display named by DISPLAY, for scripts and tests that run a program as a
// user would.
//
//   welmo-window-probe ping
//       the display answers
//   welmo-window-probe find --title T [--timeout S]
//       waits until a top-level window of that exact title is mapped; prints
//       its X window id and inner size ("0x400003 1360x860")
//   welmo-window-probe tree --pid P --title T [--wait-for TEXT] [--timeout S]
//       the element tree of that window of process P (its automation reader),
//       one line per element in walk order: depth, control type, automation
//       id, name, value and, when the element has one, its bounding rectangle
//       as "left,top,width,height" in screen pixels, tab-separated (\\, \t,
//       \r, \n escaped); with
//       --wait-for, asks again until an element's name or value holds TEXT
//       and prints that element's line alone
//   welmo-window-probe close --title T
//       asks every window of that title to close (WM_DELETE_WINDOW)
//
// Exit codes: 0 done; 1 not found, unreachable or timed out (what it last
// saw goes to the error stream); 2 for a wrong command line. --timeout is in
// seconds (default 10).
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstdint>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <CLI/CLI.hpp>
#include <fmt/format.h>

#include "oslayer/env.hpp"
#include "oslayer/uia_pipe.hpp"
#include "oslayer/x11/window_lookup.hpp"

namespace {

using Clock = std::chrono::steady_clock;
namespace uia_pipe = oslayer::uia_pipe;

constexpr int kDone = 0;
constexpr int kNotFound = 1;
constexpr int kUsage = 2;
constexpr auto kPoll = std::chrono::milliseconds(100);

int fail(const std::string& text) {
  std::cerr << "welmo-window-probe: " << text << "\n";
  return kNotFound;
}

std::string display_name() { return oslayer::env::variable("DISPLAY").value_or(""); }

std::unique_ptr<oslayer::x11::WindowLookup> open_display() { return oslayer::x11::WindowLookup::open(); }

int unreachable() { return fail(fmt::format("cannot reach the X display \"{}\"", display_name())); }

Clock::duration seconds(double s) {
  return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(s));
}

int find(const std::string& title, double timeout) {
  auto lookup = open_display();
  if (!lookup) return unreachable();
  const auto deadline = Clock::now() + seconds(timeout);
  bool seen = false;
  for (;;) {
    for (const unsigned long w : lookup->find(title)) {
      seen = true;
      if (auto s = lookup->state(w); s && s->viewable) {
        std::cout << fmt::format("0x{:x} {}x{}", w, s->width, s->height) << std::endl;
        return kDone;
      }
    }
    if (Clock::now() >= deadline) break;
    std::this_thread::sleep_for(kPoll);
  }
  return fail(seen ? fmt::format("a window titled \"{}\" is there but was not mapped within {} s", title, timeout)
                   : fmt::format("no window titled \"{}\" within {} s", title, timeout));
}

bool holds(const uia_pipe::TreeLine& line, const std::string& text) {
  return line.name.find(text) != std::string::npos || line.value.find(text) != std::string::npos;
}

int tree(std::int64_t pid, const std::string& title, const std::optional<std::string>& wait_for, double timeout) {
  const auto deadline = Clock::now() + seconds(timeout);
  std::string last;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    auto answer = uia_pipe::read_tree(pid, title, std::max(left, std::chrono::milliseconds(200)));
    if (answer) {
      if (!wait_for) {
        for (const auto& line : *answer) std::cout << uia_pipe::format_line(line) << "\n";
        std::cout.flush();
        return kDone;
      }
      last.clear();
      for (const auto& line : *answer) {
        if (holds(line, *wait_for)) {
          std::cout << uia_pipe::format_line(line) << std::endl;
          return kDone;
        }
        last += uia_pipe::format_line(line) + "\n";
      }
      last = fmt::format("no element's name or value holds \"{}\"; the last tree:\n{}", *wait_for, last);
    } else {
      last = answer.error();
    }
    if (Clock::now() >= deadline) break;
    std::this_thread::sleep_for(kPoll);
  }
  return fail(fmt::format("timed out after {} s: {}", timeout, last));
}

int close(const std::string& title) {
  auto lookup = open_display();
  if (!lookup) return unreachable();
  const std::vector<unsigned long> windows = lookup->find(title);
  if (windows.empty()) return fail(fmt::format("no window titled \"{}\"", title));
  bool asked = false;
  for (const unsigned long w : windows) asked = lookup->request_close(w) || asked;
  return asked ? kDone : fail(fmt::format("the window titled \"{}\" went away", title));
}

}  // namespace

int main(int argc, char** argv) {
  oslayer::env::ignore_broken_pipe();
  CLI::App app{"What another program sees of a Welmo window on the X display.", "welmo-window-probe"};
  app.require_subcommand(1);

  std::string title;
  double timeout = 10.0;
  std::int64_t pid = 0;
  std::optional<std::string> wait_for;
  // A number of seconds up to a day (what a run may reasonably wait).
  const auto timeout_ok = CLI::Validator(
      [](std::string& s) -> std::string {
        char* end = nullptr;
        const double v = std::strtod(s.c_str(), &end);
        const bool ok = !s.empty() && end == s.c_str() + s.size() && std::isfinite(v) && v >= 0 && v <= 86400;
        return ok ? std::string() : std::string("must be a number of seconds from 0 to 86400");
      },
      "SECONDS");

  CLI::App* ping = app.add_subcommand("ping", "The display answers.");
  CLI::App* find_cmd = app.add_subcommand("find", "Wait until a window of that title is mapped.");
  find_cmd->add_option("--title", title, "The window's exact title.")->required();
  find_cmd->add_option("--timeout", timeout, "Seconds to wait.")->check(timeout_ok);
  CLI::App* tree_cmd = app.add_subcommand("tree", "The window's element tree, from its program's reader.");
  tree_cmd->add_option("--pid", pid, "The window's program.")->required()->check(CLI::PositiveNumber);
  tree_cmd->add_option("--title", title, "The window's exact title.")->required();
  tree_cmd->add_option("--wait-for", wait_for, "Wait for an element whose name or value holds this text.");
  tree_cmd->add_option("--timeout", timeout, "Seconds to wait.")->check(timeout_ok);
  CLI::App* close_cmd = app.add_subcommand("close", "Ask the window to close.");
  close_cmd->add_option("--title", title, "The window's exact title.")->required();

  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForAllHelp& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    (void)app.exit(e);
    return kUsage;
  }

  if (ping->parsed()) return open_display() ? kDone : unreachable();
  if (find_cmd->parsed()) return find(title, timeout);
  if (tree_cmd->parsed()) return tree(pid, title, wait_for, timeout);
  return close(title);
}
