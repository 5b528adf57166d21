#include "oslayer/mmap.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <system_error>
#include <thread>
#include <utility>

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

}  // namespace

struct Mapping::Populator {
  std::atomic<bool> stop{false};
  std::thread thread;
};

Mapping::Mapping() = default;
Mapping::~Mapping() { unmap(); }

Mapping::Mapping(Mapping&& other) noexcept
    : populator_(std::move(other.populator_)),
      base_(std::exchange(other.base_, nullptr)),
      base_len_(std::exchange(other.base_len_, 0)),
      data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      writable_(std::exchange(other.writable_, false)) {}

Mapping& Mapping::operator=(Mapping&& other) noexcept {
  if (this != &other) {
    unmap();
    populator_ = std::move(other.populator_);
    base_ = std::exchange(other.base_, nullptr);
    base_len_ = std::exchange(other.base_len_, 0);
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    writable_ = std::exchange(other.writable_, false);
  }
  return *this;
}

void Mapping::unmap() {
  if (populator_) {
    // The read-ahead stops after the step it is in.
    populator_->stop.store(true, std::memory_order_relaxed);
    populator_->thread.join();
    populator_.reset();
  }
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
  if (base_len_ < kReadAheadMin) return;
  auto* const base = static_cast<std::uint8_t*>(base_);
  const std::size_t len = base_len_;
  populator_ = std::make_unique<Populator>();
  Populator& pop = *populator_;
  try {
    pop.thread = std::thread([base, len, &pop] {
      bool touch = false;
      for (std::size_t offset = 0; offset < len && !pop.stop.load(std::memory_order_relaxed);
           offset += kReadAheadStep) {
        const std::size_t step = std::min(kReadAheadStep, len - offset);
        if (!touch && ::madvise(base + offset, step, MADV_POPULATE_READ) == 0) continue;
        // A kernel without it: one read per page faults the step in.
        if (errno != EINVAL && !touch) return;
        touch = true;
        for (std::size_t p = 0; p < step; p += page_size())
          (void)*static_cast<const volatile std::uint8_t*>(base + offset + p);
      }
    });
    thread::set_name(pop.thread, "vesk-map-ahead");
  } catch (const std::system_error&) {
    populator_.reset();  // no thread to be had: the reader faults the pages in
  }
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

}  // namespace oslayer::mmap
