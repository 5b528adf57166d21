// Frames put on an X server through the window layer's X back end: a full
// 1920 x 1080 frame and a caret-sized rectangle per present, with MIT-SHM
// and with plain XPutImage, and a 500 x 500 DIB section put whole (what
// x11perf -shmput500 puts). Each present first waits, as a program must
// (GdiFlush), until the server has read the DIB's last frame, then changes
// it. The time includes a round trip at the end, so the frames count once
// the server has drawn them. Needs DISPLAY (bench/x11_present.sh
// starts an Xvfb). Prints, after the table, one "summary:" line per case in
// pixels per second for the script to read.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <string>

#include "oslayer/env.hpp"
#include "oslayer/win32.hpp"
#include "oslayer/x11/display.hpp"
#include "run_benchmarks.hpp"

namespace {

namespace ow = oslayer::win32;

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;

std::map<std::string, double> g_pixels_per_second;

struct Window {
  std::shared_ptr<oslayer::x11::X11Display> display;
  std::unique_ptr<ow::BackendScope> scope;
  ow::HWND hwnd = nullptr;
  ow::HDC window_dc = nullptr;
  ow::HDC memory_dc = nullptr;
  ow::HBITMAP bitmap = nullptr;
  std::uint32_t* bits = nullptr;

  explicit Window(bool shared_memory, int dib_width = kWidth, int dib_height = kHeight) {
    display = oslayer::x11::X11Display::open({.name = std::nullopt, .shared_memory = shared_memory});
    if (!display->available()) return;
    scope = std::make_unique<ow::BackendScope>(display);
    ow::WNDCLASSEXW wc;
    wc.lpfnWndProc = &ow::DefWindowProcW;
    wc.lpszClassName = u"Present";
    (void)ow::RegisterClassExW(&wc);
    hwnd = ow::CreateWindowExW(0, u"Present", u"Present", ow::WS_POPUP, 0, 0, kWidth, kHeight, nullptr, nullptr,
                               nullptr, nullptr);
    ow::ShowWindow(hwnd, ow::SW_SHOW);
    const ow::BITMAPINFO info = ow::top_down_32bpp(dib_width, dib_height);
    void* p = nullptr;
    window_dc = ow::GetDC(hwnd);
    memory_dc = ow::CreateCompatibleDC(window_dc);
    bitmap = ow::CreateDIBSection(memory_dc, &info, ow::DIB_RGB_COLORS, &p, nullptr, 0);
    ow::SelectObject(memory_dc, bitmap);
    bits = static_cast<std::uint32_t*>(p);
    for (int i = 0; i < dib_width * dib_height; ++i) bits[i] = static_cast<std::uint32_t>(i * 2654435761u) & 0xFFFFFFu;
    // Mapped and exposed before timing starts.
    ow::MSG m;
    for (int i = 0; i < 20; ++i) {
      display->sync();
      while (ow::PeekMessageW(&m, nullptr, 0, 0, ow::PM_REMOVE) != 0) ow::DispatchMessageW(&m);
    }
  }
  ~Window() {
    if (hwnd == nullptr) return;
    ow::DeleteDC(memory_dc);
    ow::DeleteObject(bitmap);
    ow::ReleaseDC(hwnd, window_dc);
    ow::DestroyWindow(hwnd);
  }
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;
};

// Presents a w x h rectangle of the DIB each time, from a DIB of
// dib_w x dib_h.
void present(benchmark::State& state, bool shared_memory, int w, int h, const char* name, int dib_w = kWidth,
             int dib_h = kHeight) {
  Window window(shared_memory, dib_w, dib_h);
  if (window.hwnd == nullptr) {
    state.SkipWithError("no X server (DISPLAY)");
    return;
  }
  if (shared_memory && !window.display->shared_memory()) {
    state.SkipWithError("the server has no MIT-SHM");
    return;
  }
  std::uint32_t frame = 0;
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    // A changed picture each time, as a caret blinks or a frame animates.
    ow::GdiFlush();
    window.bits[(frame * 7919u) % static_cast<std::uint32_t>(w * h)] ^= 0x00FFFFFFu;
    const int x = w == dib_w ? 0 : static_cast<int>((frame * 37u) % static_cast<std::uint32_t>(dib_w - w));
    const int y = h == dib_h ? 0 : static_cast<int>((frame * 53u) % static_cast<std::uint32_t>(dib_h - h));
    ow::BitBlt(window.window_dc, x, y, w, h, window.memory_dc, x, y, ow::SRCCOPY);
    ++frame;
  }
  // Counted once the server has drawn them all, as x11perf counts.
  window.display->sync();
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const double pixels = static_cast<double>(state.iterations()) * w * h;
  state.counters["presents/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["pixels/s"] = benchmark::Counter(pixels, benchmark::Counter::kIsRate);
  if (seconds > 0) g_pixels_per_second[name] = pixels / seconds;
}

void BM_FullFrameShm(benchmark::State& s) { present(s, true, kWidth, kHeight, "full_shm"); }
void BM_FullFramePlain(benchmark::State& s) { present(s, false, kWidth, kHeight, "full_plain"); }
void BM_CaretShm(benchmark::State& s) { present(s, true, 2, 20, "caret_shm"); }
void BM_CaretPlain(benchmark::State& s) { present(s, false, 2, 20, "caret_plain"); }
void BM_Rect500Shm(benchmark::State& s) { present(s, true, 500, 500, "rect500_shm", 500, 500); }
BENCHMARK(BM_FullFrameShm)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_FullFramePlain)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_CaretShm)->Unit(benchmark::kMicrosecond)->MinTime(1.0);
BENCHMARK(BM_CaretPlain)->Unit(benchmark::kMicrosecond)->MinTime(1.0);
BENCHMARK(BM_Rect500Shm)->Unit(benchmark::kMicrosecond)->MinTime(2.0);

}  // namespace

int main(int argc, char** argv) {
  if (!vesk_bench::run_benchmarks(argc, argv)) return 1;
  for (const auto& [name, rate] : g_pixels_per_second) std::printf("summary: %s %.0f\n", name.c_str(), rate);
  return 0;
}
