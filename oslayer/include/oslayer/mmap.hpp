#pragma once
// Memory-mapped files: read-only shared views of a file (the index the store
// reads without copying) and writable maps of a file sized first with
// ftruncate (staging a new index). A mapping stays valid after the handle
// it was made from is closed; it is unmapped on destruction.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string_view>

#include "oslayer/file.hpp"
#include "oslayer/io_error.hpp"

namespace oslayer::mmap {

// How a read-only mapping will be read.
enum class Access : std::uint8_t {
  // Pages come in as they are first touched.
  Random,
  // Once, front to back, by one thread (a whole-file hash on one core): the
  // kernel is told so, and the pages are mapped in ahead of the reader, in
  // large steps on a thread of the mapping's own, instead of one fault per few
  // pages on the reader's. Readers on every core at once fault their own
  // pieces in side by side, which is as fast, and take Random: a read-ahead
  // thread among them only contends with them.
  Sequential,
};

// How many threads read what read_once hands out.
enum class Readers : std::uint8_t {
  // One thread, front to back: the mapping is Sequential.
  One,
  // Every core at once (update_parallel): each faults its own pieces in.
  AllCores,
};

class Mapping {
 public:
  Mapping();
  ~Mapping();
  Mapping(Mapping&& other) noexcept;
  Mapping& operator=(Mapping&& other) noexcept;
  Mapping(const Mapping&) = delete;
  Mapping& operator=(const Mapping&) = delete;

  // The whole file, read-only. An empty file gives an empty mapping.
  static IoResult<Mapping> map_read(const file::File& file);
  // `len` bytes from `offset` (any offset; page alignment is handled here).
  static IoResult<Mapping> map_read(const file::File& file, std::uint64_t offset, std::size_t len);
  // The whole file, read-only, to be read as `access` says.
  static IoResult<Mapping> map_read(const file::File& file, Access access);
  // Opens the path read-only and maps all of it.
  static IoResult<Mapping> map_path(const std::filesystem::path& path,
                                    Access access = Access::Random);
  // Sets the file's length to `size`, then maps it read-write and shared.
  static IoResult<Mapping> map_write(file::File& file, std::size_t size);

  std::span<const std::uint8_t> bytes() const { return {data_, size_}; }
  // Empty for read-only mappings.
  std::span<std::uint8_t> mutable_bytes() { return writable_ ? std::span{data_, size_} : std::span<std::uint8_t>{}; }
  const std::uint8_t* data() const { return data_; }
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  bool writable() const { return writable_; }

  // Reads the mapping once, front to back: f(piece) for each `window` bytes
  // in order (whole pages; the last piece is shorter), each piece unmapped as
  // soon as f returns, on a thread of the mapping's own where it is large.
  // Tearing a large mapping's pages down costs about a sixth of hashing them;
  // so it overlaps the reading of the next piece instead of following the
  // last one. The mapping is empty afterwards (and holds what f did not get
  // to, should f throw).
  void consume(std::size_t window, const std::function<void(std::span<const std::uint8_t>)>& f);

  // Whether a page of this mapping was gone when it was read (the file was
  // cut short meanwhile). Only guarded mappings, those read_once makes, ever
  // say so; the page read as zeros instead of raising SIGBUS.
  bool lost_pages() const;

  // msync(MS_SYNC) of the whole mapping or of a byte range of it.
  IoResult<void> flush();
  IoResult<void> flush_range(std::size_t offset, std::size_t len);

 private:
  friend IoResult<std::uint64_t> read_once(const file::File&, std::uint64_t, Readers,
                                           const std::function<void(std::span<const std::uint8_t>)>&);
  void unmap();
  void read_ahead();
  void start_helper(std::size_t read_ahead_len);
  bool guard();
  void guard_from(const void* p);
  void unguard();

  struct Helper;
  std::unique_ptr<Helper> helper_;  // the mapping's own thread, while it has one
  void* base_ = nullptr;  // page-aligned start handed to munmap
  std::size_t base_len_ = 0;
  std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
  bool writable_ = false;
  int guard_ = -1;
  bool lost_ = false;  // the guard saw a lost page before it was let go  // the slot of the SIGBUS guard over [base_, base_ + base_len_)
};

// Reads a file once, from `offset` to the end it has when called, front to
// back, as every whole-file hash does (status, the benchmark): f(piece) for
// each piece of a mapping in file order, each piece unmapped once f returns
// (Mapping::consume), the mapping read as `readers` says. The byte count read.
// A file that another program cuts short meanwhile does not crash the reader:
// the lost pages read as zeros, and the call answers InvalidData "file
// changed while it was read" (what f was given is then not the file's).
IoResult<std::uint64_t> read_once(const file::File& file, std::uint64_t offset, Readers readers,
                                  const std::function<void(std::span<const std::uint8_t>)>& f);

// The InvalidData text of a read that saw its file change.
inline constexpr std::string_view kChangedWhileRead = "file changed while it was read";

// What a reader of a mapping compares before and after its read to tell that
// nobody wrote to the file meanwhile: a write through another handle shows in
// the mapping at once, so without it a chunk's hash and the whole file's
// could each have seen other bytes. Writes within the file system's clock
// grain of each other cannot be told apart.
struct FileStamp {
  std::uint64_t size = 0;
  std::int64_t modified_ns = 0;
  std::int64_t changed_ns = 0;  // of the inode: data or metadata
  friend bool operator==(const FileStamp&, const FileStamp&) = default;
};
IoResult<FileStamp> stamp(const file::File& file);

// Asks the kernel to back anonymous memory with huge pages (a hint: the
// memory works the same without it). `p` and `len` should be 2 MiB-aligned.
void advise_huge_pages(void* p, std::size_t len) noexcept;

// Lets go of this process's hold on the pages of a read-only shared file
// mapping in [p, p + len) (a database's map, read through once): they stop
// counting toward its resident size, the page cache keeps them, and the next
// read of one maps it again with the same bytes. Never for a writable or
// private mapping, whose unsaved bytes would be lost. A hint: a refusal
// leaves the pages mapped.
void release_read_pages(const void* p, std::size_t len) noexcept;

}  // namespace oslayer::mmap
