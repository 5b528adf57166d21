// The demo window as a program of its own, for tests that read it from
// another process: `welmo-reader-demo FOLDER` runs it windowed on $DISPLAY,
// with its UI memory in FOLDER, until it is closed.
#include <cstdio>

#include "reader_demo.hpp"
#include "welmo-platform/win32/event_loop.hpp"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: welmo-reader-demo FOLDER\n", stderr);
    return 2;
  }
  return welmo_platform::win32::event_loop::run_program([&] {
    const auto run = welmo::app_entry::run_app(reader_demo::demo_options(argv[1]), std::make_unique<reader_demo::DemoApp>());
    if (!run) std::fprintf(stderr, "welmo-reader-demo: %s\n", run.error().c_str());
    return run ? 0 : 1;
  });
}
