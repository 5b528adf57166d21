#include "oslayer/mmap.hpp"

#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "oslayer/fault.hpp"
#include "oslayer/thread.hpp"

namespace oslayer::mmap {

namespace {

std::uint64_t page_size() {
  static const std::uint64_t size = static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
  return size;
}

#ifndef MADV_POPULATE_READ
#define MADV_POPULATE_READ 22  // Linux 5.14; older kernels refuse it with EINVAL
#endif

// Mapping a page-cached file in costs about as much per byte as hashing it
// when the cache holds it in small pages (a file that a program wrote), and
// faulting it in page by page does not go faster. On a second thread it
// costs the reader nothing: each step is mapped in with one call, well ahead
// of a reader that hashes what it reads.
constexpr std::size_t kReadAheadStep = std::size_t{8} << 20;
// Smaller maps are over before a thread is started.
constexpr std::size_t kReadAheadMin = std::size_t{16} << 20;

// SIGBUS guards. Touching a page of a file mapping that lies past the file's
// end raises SIGBUS, so a file that another program truncates while we hash
// it would take the whole client down. The handler owns the guarded ranges
// read_once maps: a lost page there is replaced by a page of zeros and the
// slot remembers it; any other SIGBUS goes to the handler before ours, or
// kills the process as it always did. Slots are plain atomics, as a signal
// handler can read nothing else.
struct GuardSlot {
  std::atomic<bool> used{false};
  std::atomic<std::uintptr_t> begin{0};
  std::atomic<std::uintptr_t> end{0};
  std::atomic<bool> lost{false};
};
constexpr int kGuardSlots = 256;
GuardSlot g_guards[kGuardSlots];
std::uintptr_t g_guard_page = 0;
struct sigaction g_previous_sigbus {};
std::once_flag g_guard_installed;
bool g_guard_ready = false;

void on_sigbus(int sig, siginfo_t* info, void* context) {
  const auto addr = reinterpret_cast<std::uintptr_t>(info->si_addr);
  if (info->si_code > 0) {
    for (GuardSlot& slot : g_guards) {
      if (!slot.used.load(std::memory_order_acquire)) continue;
      if (addr < slot.begin.load(std::memory_order_acquire) || addr >= slot.end.load(std::memory_order_acquire))
        continue;
      const int saved = errno;
      void* page = reinterpret_cast<void*>(addr - addr % g_guard_page);
      void* p = ::mmap(page, g_guard_page, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
      errno = saved;
      if (p != MAP_FAILED) {
        slot.lost.store(true, std::memory_order_release);
        return;  // the read is retried, on zeros
      }
    }
  }
  if ((g_previous_sigbus.sa_flags & SA_SIGINFO) != 0 && g_previous_sigbus.sa_sigaction != nullptr) {
    g_previous_sigbus.sa_sigaction(sig, info, context);
    return;
  }
  if (g_previous_sigbus.sa_handler != SIG_DFL && g_previous_sigbus.sa_handler != SIG_IGN) {
    g_previous_sigbus.sa_handler(sig);
    return;
  }
  // Not ours: the default action, as without the guard (a fault raises it
  // again on return; a signal sent is raised again here).
  ::signal(SIGBUS, SIG_DFL);
  if (info->si_code <= 0) ::raise(sig);
}

bool install_guard() {
  std::call_once(g_guard_installed, [] {
    g_guard_page = static_cast<std::uintptr_t>(page_size());
    struct sigaction action {};
    action.sa_sigaction = on_sigbus;
    action.sa_flags = SA_SIGINFO;
    sigemptyset(&action.sa_mask);
    g_guard_ready = ::sigaction(SIGBUS, &action, &g_previous_sigbus) == 0;
  });
  return g_guard_ready;
}

}  // namespace

// The mapping's own thread: it maps a Sequential mapping in ahead of its
// reader, then unmaps the pieces consume() is done with, until the mapping
// goes.
struct Mapping::Helper {
  std::mutex mu;
  std::condition_variable wake;
  std::deque<std::pair<void*, std::size_t>> done;  // pieces to unmap
  bool closing = false;
  std::atomic<bool> stop_read_ahead{false};
  std::thread thread;

  void unmap_done(std::unique_lock<std::mutex>& lock) {
    while (!done.empty()) {
      const auto [p, n] = done.front();
      done.pop_front();
      lock.unlock();
      ::munmap(p, n);
      lock.lock();
    }
  }

  void run(std::uint8_t* base, std::size_t read_ahead_len) {
    bool touch = false;
    for (std::size_t offset = 0;
         offset < read_ahead_len && !stop_read_ahead.load(std::memory_order_relaxed);
         offset += kReadAheadStep) {
      {
        std::unique_lock lock(mu);
        unmap_done(lock);
      }
      const std::size_t step = std::min(kReadAheadStep, read_ahead_len - offset);
      if (!touch && ::madvise(base + offset, step, MADV_POPULATE_READ) == 0) continue;
      // A kernel without it: one read per page faults the step in.
      if (errno != EINVAL && !touch) break;
      touch = true;
      for (std::size_t p = 0; p < step; p += page_size())
        (void)*static_cast<const volatile std::uint8_t*>(base + offset + p);
    }
    std::unique_lock lock(mu);
    for (;;) {
      unmap_done(lock);
      if (closing) return;
      wake.wait(lock, [&] { return closing || !done.empty(); });
    }
  }
};

Mapping::Mapping() = default;
Mapping::~Mapping() { unmap(); }

Mapping::Mapping(Mapping&& other) noexcept
    : helper_(std::move(other.helper_)),
      base_(std::exchange(other.base_, nullptr)),
      base_len_(std::exchange(other.base_len_, 0)),
      data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      writable_(std::exchange(other.writable_, false)),
      guard_(std::exchange(other.guard_, -1)),
      lost_(std::exchange(other.lost_, false)) {}

Mapping& Mapping::operator=(Mapping&& other) noexcept {
  if (this != &other) {
    unmap();
    helper_ = std::move(other.helper_);
    base_ = std::exchange(other.base_, nullptr);
    base_len_ = std::exchange(other.base_len_, 0);
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    writable_ = std::exchange(other.writable_, false);
    guard_ = std::exchange(other.guard_, -1);
    lost_ = std::exchange(other.lost_, false);
  }
  return *this;
}

void Mapping::unmap() {
  if (helper_) {
    // The read-ahead stops after the step it is in; pieces consume() handed
    // over are unmapped before the thread ends.
    {
      const std::lock_guard lock(helper_->mu);
      helper_->closing = true;
    }
    helper_->stop_read_ahead.store(true, std::memory_order_relaxed);
    helper_->wake.notify_one();
    helper_->thread.join();
    helper_.reset();
  }
  unguard();
  if (base_ != nullptr) ::munmap(base_, base_len_);
  base_ = nullptr;
  base_len_ = 0;
  data_ = nullptr;
  size_ = 0;
  writable_ = false;
}

IoResult<Mapping> Mapping::map_read(const file::File& file) {
  auto size = file.size();
  if (!size) return std::unexpected(size.error());
  if (*size > SIZE_MAX)
    return std::unexpected(IoError::with_text(IoErrorKind::OutOfMemory, "file too large to map"));
  return map_read(file, 0, static_cast<std::size_t>(*size));
}

IoResult<Mapping> Mapping::map_read(const file::File& file, std::uint64_t offset, std::size_t len) {
  if (auto d = fault::check(fault::Op::Mmap, file.path()); d.error)
    return std::unexpected(*d.error);
  // Touching a page past the end of the file raises SIGBUS, so a range
  // beyond it is refused here rather than mapped.
  auto file_size = file.size();
  if (!file_size) return std::unexpected(file_size.error());
  if (offset > *file_size || len > *file_size - offset)
    return std::unexpected(
        IoError::with_text(IoErrorKind::UnexpectedEof, "mapped range lies beyond the end of the file"));
  Mapping m;
  if (len == 0) return m;  // mmap refuses zero lengths
  const std::uint64_t aligned = offset - offset % page_size();
  const std::size_t delta = static_cast<std::size_t>(offset - aligned);
  void* p = ::mmap(nullptr, len + delta, PROT_READ, MAP_SHARED, file.fd(),
                   static_cast<off_t>(aligned));
  if (p == MAP_FAILED) return std::unexpected(IoError::last_os_error());
  m.base_ = p;
  m.base_len_ = len + delta;
  m.data_ = static_cast<std::uint8_t*>(p) + delta;
  m.size_ = len;
  return m;
}

IoResult<Mapping> Mapping::map_read(const file::File& file, Access access) {
  auto m = map_read(file);
  if (m && access == Access::Sequential) m->read_ahead();
  return m;
}

IoResult<Mapping> Mapping::map_path(const std::filesystem::path& path, Access access) {
  auto f = file::File::open(path, file::OpenMode::ReadOnly);
  if (!f) return std::unexpected(f.error());
  return map_read(*f, access);
}

void Mapping::read_ahead() {
  if (base_ == nullptr) return;
  // Advice only: a kernel that refuses it reads the same bytes.
  (void)::madvise(base_, base_len_, MADV_SEQUENTIAL);
  if (base_len_ >= kReadAheadMin) start_helper(base_len_);
}

void Mapping::start_helper(std::size_t read_ahead_len) {
  helper_ = std::make_unique<Helper>();
  try {
    helper_->thread = std::thread(
        [helper = helper_.get(), base = static_cast<std::uint8_t*>(base_), read_ahead_len] {
          helper->run(base, read_ahead_len);
        });
    thread::set_name(helper_->thread, "vesk-map-ahead");
  } catch (const std::system_error&) {
    helper_.reset();  // no thread to be had: the reader faults pages in, consume() unmaps
  }
}

void Mapping::consume(std::size_t window,
                      const std::function<void(std::span<const std::uint8_t>)>& f) {
  const std::size_t page = static_cast<std::size_t>(page_size());
  window = std::max(page, window - window % page);
  if (!helper_ && base_len_ >= kReadAheadMin) start_helper(0);
  while (base_ != nullptr) {
    // Pieces start on the pages the mapping starts on; the first holds the
    // bytes before data_ (a range's offset into its page) too.
    const std::size_t piece = std::min(base_len_, window);
    const std::size_t before = static_cast<std::size_t>(data_ - static_cast<std::uint8_t*>(base_));
    f(std::span<const std::uint8_t>(data_, piece - before));
    guard_from(static_cast<std::uint8_t*>(base_) + piece);
    if (helper_) {
      {
        const std::lock_guard lock(helper_->mu);
        helper_->done.emplace_back(base_, piece);
      }
      helper_->wake.notify_one();
    } else {
      ::munmap(base_, piece);
    }
    size_ -= piece - before;
    base_len_ -= piece;
    base_ = base_len_ == 0 ? nullptr : static_cast<std::uint8_t*>(base_) + piece;
    data_ = static_cast<std::uint8_t*>(base_);
  }
  size_ = 0;
}

bool Mapping::guard() {
  if (base_ == nullptr || !install_guard()) return false;
  for (int i = 0; i < kGuardSlots; ++i) {
    bool expected = false;
    if (!g_guards[i].used.compare_exchange_strong(expected, true, std::memory_order_acq_rel)) continue;
    g_guards[i].lost.store(false, std::memory_order_relaxed);
    g_guards[i].begin.store(reinterpret_cast<std::uintptr_t>(base_), std::memory_order_release);
    g_guards[i].end.store(reinterpret_cast<std::uintptr_t>(base_) + base_len_, std::memory_order_release);
    guard_ = i;
    return true;
  }
  return false;
}

// What is below `p` has been read and is unmapped next: another mapping may
// take those addresses, and its faults are not this guard's.
void Mapping::guard_from(const void* p) {
  if (guard_ >= 0) g_guards[guard_].begin.store(reinterpret_cast<std::uintptr_t>(p), std::memory_order_release);
}

void Mapping::unguard() {
  if (guard_ < 0) return;
  GuardSlot& slot = g_guards[guard_];
  lost_ = lost_ || slot.lost.load(std::memory_order_acquire);
  slot.begin.store(0, std::memory_order_relaxed);
  slot.end.store(0, std::memory_order_relaxed);
  slot.used.store(false, std::memory_order_release);
  guard_ = -1;
}

bool Mapping::lost_pages() const {
  return lost_ || (guard_ >= 0 && g_guards[guard_].lost.load(std::memory_order_acquire));
}

IoResult<std::uint64_t> read_once(const file::File& file, std::uint64_t offset, Readers readers,
                                  const std::function<void(std::span<const std::uint8_t>)>& f) {
  auto size = file.size();
  if (!size) return std::unexpected(size.error());
  if (offset >= *size) return 0;
  if (*size - offset > SIZE_MAX)
    return std::unexpected(IoError::with_text(IoErrorKind::OutOfMemory, "file too large to map"));
  const auto len = static_cast<std::size_t>(*size - offset);
  auto m = Mapping::map_read(file, offset, len);
  if (!m) return std::unexpected(m.error());
  // No guard to be had (every slot taken): copy out with pread instead, as
  // a mapping could crash the reader.
  if (!m->guard()) {
    m = Mapping();
    std::vector<std::uint8_t> buf(std::min(len, std::size_t{4} << 20));
    std::uint64_t at = offset;
    while (at < *size) {
      auto n = file.read_at(std::span(buf).first(static_cast<std::size_t>(std::min<std::uint64_t>(buf.size(), *size - at))), at);
      if (!n) return std::unexpected(n.error());
      if (*n == 0)
        return std::unexpected(IoError::with_text(IoErrorKind::InvalidData, std::string(kChangedWhileRead)));
      f(std::span<const std::uint8_t>(buf.data(), *n));
      at += *n;
    }
    return len;
  }
  // One reader takes smaller pieces, unmapped sooner; all cores take larger
  // ones, as each piece ends in a round of subtrees on fewer threads than
  // the rest.
  std::size_t window = std::size_t{64} << 20;
  if (readers == Readers::One) {
    m->read_ahead();
  } else {
    window = std::size_t{256} << 20;
  }
  m->consume(window, f);
  // A file cut inside its last page loses no page (the rest of that page
  // reads as zeros), so its length is asked again.
  auto after = file.size();
  if (!after) return std::unexpected(after.error());
  if (m->lost_pages() || *after < *size)
    return std::unexpected(IoError::with_text(IoErrorKind::InvalidData, std::string(kChangedWhileRead)));
  return len;
}

IoResult<FileStamp> stamp(const file::File& file) {
  struct stat st {};
  if (::fstat(file.fd(), &st) != 0) return std::unexpected(IoError::last_os_error());
  constexpr std::int64_t kNs = 1000000000;
  return FileStamp{static_cast<std::uint64_t>(st.st_size),
                   static_cast<std::int64_t>(st.st_mtim.tv_sec) * kNs + st.st_mtim.tv_nsec,
                   static_cast<std::int64_t>(st.st_ctim.tv_sec) * kNs + st.st_ctim.tv_nsec};
}

IoResult<Mapping> Mapping::map_write(file::File& file, std::size_t size) {
  if (auto d = fault::check(fault::Op::Mmap, file.path()); d.error)
    return std::unexpected(*d.error);
  if (auto r = file.set_len(size); !r) return std::unexpected(r.error());
  Mapping m;
  m.writable_ = true;
  if (size == 0) return m;
  void* p = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, file.fd(), 0);
  if (p == MAP_FAILED) return std::unexpected(IoError::last_os_error());
  m.base_ = p;
  m.base_len_ = size;
  m.data_ = static_cast<std::uint8_t*>(p);
  m.size_ = size;
  return m;
}

IoResult<void> Mapping::flush() { return flush_range(0, size_); }

IoResult<void> Mapping::flush_range(std::size_t offset, std::size_t len) {
  if (offset > size_ || len > size_ - offset)
    return std::unexpected(IoError::with_text(IoErrorKind::InvalidInput, "flush range outside the mapping"));
  if (auto d = fault::check(fault::Op::Fsync); d.error) return std::unexpected(*d.error);
  if (len == 0 || base_ == nullptr) return {};
  // msync wants a page-aligned start.
  auto* start = data_ + offset;
  const auto addr = reinterpret_cast<std::uintptr_t>(start);
  const std::uintptr_t aligned = addr - addr % page_size();
  if (::msync(reinterpret_cast<void*>(aligned), len + (addr - aligned), MS_SYNC) != 0)
    return std::unexpected(IoError::last_os_error());
  return {};
}

void advise_huge_pages(void* p, std::size_t len) noexcept { (void)::madvise(p, len, MADV_HUGEPAGE); }

void release_read_pages(const void* p, std::size_t len) noexcept {
  if (p == nullptr || len == 0) return;
  // madvise wants a page-aligned start; the range widens to whole pages.
  const auto addr = reinterpret_cast<std::uintptr_t>(p);
  const std::uintptr_t aligned = addr - addr % page_size();
  // For a shared file mapping DONTNEED only drops the page-table entries.
  (void)::madvise(reinterpret_cast<void*>(aligned), len + (addr - aligned), MADV_DONTNEED);
}

}  // namespace oslayer::mmap
