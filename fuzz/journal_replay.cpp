// Both journal replays on arbitrary files. Whatever the bytes, neither replay
// fails or keeps a record that is not stored whole in the file, the strict one
// never changes the file, and the repairing one leaves exactly the header and
// the records it returned, followed by zeros only if the file had them there,
// which are the strict replay's when that one opens.
//
// Input: first byte even: the rest is the journal file as it is. Odd: the rest
// describes records (25 bytes each) that are written as a valid journal, which
// is then cut and has one byte flipped as the input's last four bytes say, so
// the accepting paths are reached as well as the rejecting ones.
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "oslayer/bytes.hpp"
#include "oslayer/events.hpp"
#include "vesk-cas/hot_journal.hpp"

namespace {

namespace fs = std::filesystem;
namespace hj = vesk_cas::hot_journal;
using Bytes = std::vector<std::uint8_t>;

constexpr std::uint64_t kGeneration = 7;

const fs::path& index_dir() {
  static const fs::path dir = [] {
    std::string templ = (fs::temp_directory_path() / "vesk-fuzz-journal-XXXXXX").string();
    if (::mkdtemp(templ.data()) == nullptr) std::abort();
    oslayer::events::set_sink([](const oslayer::events::Event&) {});
    std::atexit([] {
      std::error_code ec;
      fs::remove_all(index_dir(), ec);
    });
    return fs::path(templ);
  }();
  return dir;
}

void write_all(const fs::path& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!out) std::abort();
}

Bytes read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

Bytes header() {
  Bytes out(hj::kJournalMagic.begin(), hj::kJournalMagic.end());
  for (int i = 0; i < 8; ++i) out.push_back(std::uint8_t(kGeneration >> (8 * i)));
  return out;
}

std::uint32_t u32(const std::uint8_t* p) { return oslayer::bytes::load_le32(p); }

Bytes structured_journal(const std::uint8_t* data, std::size_t size) {
  std::uint32_t tail = 0;
  if (size >= 4) {
    tail = u32(data + size - 4);
    size -= 4;
  }
  Bytes out = header();
  for (std::size_t at = 0; at + 25 <= size; at += 25) {
    const std::uint8_t* p = data + at;
    hj::JournalRecord r;
    r.hash = vesk_core::hash::blake3_digest(std::span(p, 25));
    r.location.frame_offset = oslayer::bytes::load_le64(p) >> (p[24] & 63);
    r.location.pack_id = u32(p + 8);
    r.location.pack_epoch = u32(p + 12);
    r.location.raw_len = u32(p + 16) >> (p[24] >> 2 & 31);
    r.location.comp_len = (p[24] & 1) ? u32(p + 20) >> (p[24] >> 3 & 31) : r.location.raw_len;
    r.location.compressed = (p[24] & 1) != 0;
    const auto bytes = hj::encode_journal_record(r);
    out.insert(out.end(), bytes.begin(), bytes.end());
  }
  // Low half: how many bytes to cut from the end; high half: a byte to flip
  // (0 flips nothing).
  const std::size_t cut = std::min<std::size_t>(tail & 0xFFFF, out.size());
  out.resize(out.size() - cut);
  const std::size_t flip = tail >> 16;
  if (flip != 0 && flip <= out.size()) out[flip - 1] ^= std::uint8_t(1u << (flip % 8));
  return out;
}

// A kept record is the file's bytes at its place, read back unchanged.
// Whether bytes from `from` on are all zero: room after the last record.
bool zeros_after(const Bytes& file, std::size_t from) {
  return from <= file.size() && std::all_of(file.begin() + std::ptrdiff_t(from), file.end(),
                                            [](std::uint8_t b) { return b == 0; });
}

void check_records(const std::vector<hj::JournalRecord>& records, const Bytes& file) {
  if (records.empty()) return;
  if (file.size() < hj::kJournalHeaderLen + records.size() * hj::kJournalRecordLen) std::abort();
  for (std::size_t i = 0; i < records.size(); ++i) {
    if (!records[i].location.is_valid()) std::abort();
    const auto bytes = hj::encode_journal_record(records[i]);
    const std::uint8_t* stored = file.data() + hj::kJournalHeaderLen + i * hj::kJournalRecordLen;
    // Bytes 57..60 are not checked on reading, so they may differ.
    if (std::memcmp(bytes.data(), stored, 57) != 0 || std::memcmp(bytes.data() + 60, stored + 60, 4) != 0)
      std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const Bytes file = (data[0] & 1) ? structured_journal(data + 1, size - 1)
                                   : Bytes(data + 1, data + size);
  const fs::path path = index_dir() / hj::kJournalFileName;
  write_all(path, file);

  std::vector<hj::JournalRecord> strict_records;
  bool strict_opened = false;
  {
    auto strict = hj::open_hot_journal_strict(index_dir(), kGeneration);
    if (!strict) std::abort();
    if (auto* j = std::get_if<hj::ReplayedJournal>(&*strict)) {
      strict_opened = true;
      strict_records = j->records;
      if (!zeros_after(file, hj::kJournalHeaderLen + strict_records.size() * hj::kJournalRecordLen))
        std::abort();
    }
  }
  if (read_all(path) != file) std::abort();
  check_records(strict_records, file);

  auto repaired = hj::replay_hot_journal(index_dir(), kGeneration);
  if (!repaired) std::abort();
  const Bytes after = read_all(path);
  const std::size_t records_end = hj::kJournalHeaderLen + repaired->records.size() * hj::kJournalRecordLen;
  // A zeroed tail is kept as the file had it; anything else after the records is cut.
  if (after.size() != records_end && (after != file || !zeros_after(after, records_end))) std::abort();
  if (std::memcmp(after.data(), header().data(), hj::kJournalHeaderLen) != 0) std::abort();
  if (!repaired->records.empty()) {
    // Records are only kept from the file's own prefix, never rewritten.
    check_records(repaired->records, file);
    if (!std::equal(after.begin(), after.end(), file.begin())) std::abort();
  }
  if (strict_opened && repaired->records != strict_records) std::abort();
  if (!strict_opened && after == file && file.size() >= hj::kJournalHeaderLen &&
      std::memcmp(file.data(), header().data(), 16) == 0)
    std::abort();  // a journal the repair kept whole must have opened strictly
  return 0;
}
