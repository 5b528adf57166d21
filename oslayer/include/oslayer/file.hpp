#pragma once
// Files: an owning descriptor with positional, sequential and vectored I/O,
// plus the path operations the stores build their crash safety on
// (move_replace = rename + sync of the parent folder).
//
// Every operation that writes, syncs, opens, renames or removes consults the
// fault hooks (oslayer/fault.hpp) first; hooks filter on the file's path (for
// renames: the target path).

#include <compare>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "oslayer/io_error.hpp"

namespace oslayer::file {

enum class OpenMode : std::uint8_t {
  ReadOnly,      // an existing file, for reading
  ReadWrite,     // an existing file, for reading and writing
  CreateNew,     // a new file only (AlreadyExists when present), read and write
  OpenAlways,    // open or create, never truncates, read and write
  CreateAlways,  // create or truncate to 0, read and write
  ReadOnlyNoFollow,  // as ReadOnly, but a symbolic link as the last component is refused
  // As ReadOnly, but opening never waits: a FIFO without a writer or a
  // device opens at once (check what was opened with File::status before
  // reading it), and never becomes the controlling terminal.
  ReadOnlyNonBlocking,
};

// Identifies a file independently of its path (device and inode), so two
// paths or handles can be told to be the same file.
struct FileId {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  friend bool operator==(const FileId&, const FileId&) = default;
  friend auto operator<=>(const FileId&, const FileId&) = default;
};

using Bytes = std::span<const std::uint8_t>;
using MutableBytes = std::span<std::uint8_t>;

struct FileStatus;

class File {
 public:
  File() = default;
  ~File();
  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  // `permissions` applies to files this call creates (before the umask);
  // pass 0600 for files that must never be readable by others, even briefly.
  static IoResult<File> open(const std::filesystem::path& path, OpenMode mode,
                             std::uint32_t permissions = 0666);

  bool is_open() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  const std::string& path() const { return path_; }

  // Positional I/O leaves the file position alone.
  IoResult<std::size_t> read_at(MutableBytes buf, std::uint64_t offset) const;
  // Fills buf completely or fails with UnexpectedEof "failed to fill whole buffer".
  IoResult<void> read_exact_at(MutableBytes buf, std::uint64_t offset) const;
  IoResult<std::size_t> write_at(Bytes data, std::uint64_t offset);
  // Loops over short writes; a write of 0 bytes fails with WriteZero.
  IoResult<void> write_all_at(Bytes data, std::uint64_t offset);
  // Gathers the parts into one positional write (pwritev): no copy into one
  // buffer first. Leaves the file position alone, as write_at.
  IoResult<std::size_t> write_vectored_at(std::span<const Bytes> parts, std::uint64_t offset);
  // Writes every part in order from `offset`, resuming after short writes; a
  // write of 0 bytes fails with WriteZero "write_vectored wrote 0 bytes".
  IoResult<void> write_all_vectored_at(std::span<const Bytes> parts, std::uint64_t offset);

  // Sequential I/O at the file position.
  IoResult<std::size_t> read(MutableBytes buf);
  IoResult<std::vector<std::uint8_t>> read_to_end();
  IoResult<std::size_t> write(Bytes data);
  IoResult<void> write_all(Bytes data);
  IoResult<std::size_t> write_vectored(std::span<const Bytes> parts);
  // Writes every part in order, resuming after short writes; a write of 0
  // bytes fails with WriteZero "write_vectored wrote 0 bytes".
  IoResult<void> write_all_vectored(std::span<const Bytes> parts);

  IoResult<std::uint64_t> seek(std::uint64_t offset);
  IoResult<std::uint64_t> seek_to_end();
  IoResult<std::uint64_t> position() const;

  IoResult<std::uint64_t> size() const;
  // What the open file is (fstat): kind and size.
  IoResult<FileStatus> status() const;
  // The absolute path the open file has now, links resolved: where it
  // really is, whatever path opened it.
  IoResult<std::filesystem::path> real_path() const;
  IoResult<FileId> id() const;
  IoResult<void> set_len(std::uint64_t len);
  IoResult<void> sync_all();   // fsync
  IoResult<void> sync_data();  // fdatasync
  // Asks the kernel to start writing the file's dirty data to disk without
  // waiting for it (sync_file_range): a later sync then has less left to
  // do. Only a hint, no durability promise, so it consults no fault hook.
  IoResult<void> start_writeback();

  // Closes now and reports the close error (the destructor ignores it).
  IoResult<void> close();

 private:
  File(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  int fd_ = -1;
  std::string path_;
};

// Removes a staging file on every way out but the one that renamed it into
// place (disarm). A failed removal is not reported: the file is only litter.
class TempFileGuard {
 public:
  explicit TempFileGuard(std::filesystem::path path) : path_(std::move(path)) {}
  ~TempFileGuard();
  TempFileGuard(const TempFileGuard&) = delete;
  TempFileGuard& operator=(const TempFileGuard&) = delete;

  [[nodiscard]] const std::filesystem::path& path() const { return path_; }
  void disarm() { armed_ = false; }

 private:
  std::filesystem::path path_;
  bool armed_ = true;
};

// Gathers small sequential writes into one; a write as large as the buffer
// goes straight to the file. Call flush before syncing or closing.
class BufferedWriter {
 public:
  BufferedWriter(File& file, std::size_t capacity);

  IoResult<void> write(Bytes data);
  IoResult<void> flush();

 private:
  File& file_;
  std::size_t capacity_;
  std::vector<std::uint8_t> buffer_;
};

// Marks a file sparse. Linux files are sparse already (ftruncate and seeks
// past the end leave holes), so this succeeds unless a fault is injected.
IoResult<void> mark_sparse(const File& file);

// Renames `from` onto `to`, replacing a file there, then syncs the parent
// folder(s) so the rename survives a crash.
IoResult<void> move_replace(const std::filesystem::path& from, const std::filesystem::path& to);

// Renames `from` onto `to`, replacing a file there, without syncing a folder:
// for batches that sync each of their folders once after all their renames.
IoResult<void> rename_replace(const std::filesystem::path& from, const std::filesystem::path& to);

// fsync of a folder, making creates, renames and removals inside it durable.
IoResult<void> sync_dir(const std::filesystem::path& dir);

// syncfs of the file system that holds `path` (a file or a folder): every
// file written on it so far reaches the disk, one pass instead of an fsync
// per file. Consults the Fsync fault hook with `path`.
IoResult<void> sync_filesystem(const std::filesystem::path& path);

// Removes a file (not a folder). NotFound when absent.
IoResult<void> remove_file(const std::filesystem::path& path);

// What a path names. Nothing there is an answer (Kind::None), not an error;
// a path through a file that is not a folder counts as nothing there too.
struct FileStatus {
  enum class Kind : std::uint8_t { None, Regular, Directory, Symlink, Other };
  Kind kind = Kind::None;
  std::uint64_t size = 0;  // bytes, for a regular file
  std::filesystem::perms perms = std::filesystem::perms::none;

  bool exists() const { return kind != Kind::None; }
  bool is_regular() const { return kind == Kind::Regular; }
  bool is_directory() const { return kind == Kind::Directory; }
  bool is_symlink() const { return kind == Kind::Symlink; }
};

// stat (links followed) or, with follow_links false, lstat (a link itself).
IoResult<FileStatus> status(const std::filesystem::path& path, bool follow_links = true);

// The last write time (links followed), on the clock std::filesystem uses.
IoResult<std::filesystem::file_time_type> modified_time(const std::filesystem::path& path);

// The id of the file a path names (links followed).
IoResult<FileId> file_id(const std::filesystem::path& path);

// The absolute path with every link resolved (realpath); the path must exist.
IoResult<std::filesystem::path> canonicalize(const std::filesystem::path& path);

}  // namespace oslayer::file
