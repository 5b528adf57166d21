#pragma once
// Reading packs back: single frames through a chunk location, whole-pack
// scans for recovery and index rebuilds, and the cheap probe the store runs
// at open. Layouts are in pack.hpp.
//
// Every frame read is checked (metadata against the location, the VKF2 tag and
// the checksum) before its bytes are handed out, so a damaged frame reads as
// IntegrityMismatch, never as wrong bytes. Frame reads are positional, so one
// open read-only file serves any number of threads.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <variant>
#include <vector>

#include "oslayer/file.hpp"
#include "vesk-cas/location.hpp"
#include "vesk-cas/pack.hpp"
#include "vesk-core/error.hpp"
#include "vesk-core/hash.hpp"

namespace vesk_cas::pack {

using oslayer::file::File;

struct PackTrailer {
  bool sealed = false;
  std::uint64_t count = 0;
  std::uint64_t index_offset = 0;
  Blake3Hash digest;
};

// A frame the store recorded (in its index, its journal or a sealed pack's
// own index): where it starts and the chunk it holds. Version-1 frames have
// no tag to find the next frame by and no checksum, so a walk that meets
// damage in a version-1 pack goes on at the next recorded frame whose chunk
// hashes to its record, and from there frame by frame.
struct FrameHint {
  std::uint64_t offset = 0;
  Blake3Hash hash;
};

struct PackScan {
  std::vector<PackEntry> entries;
  bool sealed = false;
  std::uint16_t version = 0;
  std::uint64_t file_len = 0;
  // Unsealed packs: where the last good frame ends, and whether bytes other
  // than a torn last frame (or a torn seal) were met: damaged frames between
  // good ones (skipped, the later frames still listed) or at the end.
  std::uint64_t valid_end = 0;
  bool damaged = false;
};

struct ProbeSealedWithEntries {
  Blake3Hash first_hash;  // of the first index entry
  Blake3Hash last_hash;   // of the last index entry
  friend bool operator==(const ProbeSealedWithEntries&, const ProbeSealedWithEntries&) = default;
};
struct ProbeSealedEmpty {
  friend bool operator==(const ProbeSealedEmpty&, const ProbeSealedEmpty&) = default;
};
struct ProbeUnsealed {
  friend bool operator==(const ProbeUnsealed&, const ProbeUnsealed&) = default;
};

struct PackProbe {
  std::uint16_t version = 0;
  std::variant<ProbeSealedWithEntries, ProbeSealedEmpty, ProbeUnsealed> state;

  bool sealed() const { return !std::holds_alternative<ProbeUnsealed>(state); }
};

struct PackSealState {
  std::uint16_t version = 0;
  bool sealed = false;
};

// Fills dst from `offset` with positional reads. Running out of file:
// IntegrityMismatch {"{missing} bytes at offset {where}", "unexpected EOF"}.
CoreResult<void> read_exact_at(const File& file, std::span<std::uint8_t> dst,
                               std::uint64_t offset);

// The limits every frame location meets (IntegrityMismatch otherwise).
CoreResult<void> check_frame_meta(Compression compression, std::uint32_t raw_len,
                                  std::uint32_t comp_len, std::uint64_t frame_offset);

// The version of the 12-byte header at offset 0 of a file `file_len` long.
CoreResult<std::uint16_t> parse_pack_header(const File& file, std::uint64_t file_len);

// Whether the file ends in a sealed tail that matches its length exactly.
// The digest is not checked here.
CoreResult<PackTrailer> read_pack_trailer(const File& file, std::uint64_t file_len);

// The stored (still encoded) payload of the frame at `location`, after the
// frame's metadata, tag and checksum were checked.
CoreResult<std::vector<std::uint8_t>> read_pack_frame(const File& file, std::uint16_t version,
                                                      const location::ChunkLocation& location);

// The raw chunk of a stored payload: exactly raw_len bytes.
CoreResult<std::vector<std::uint8_t>> decode_frame_payload(Compression compression,
                                                           std::span<const std::uint8_t> payload,
                                                           std::uint32_t raw_len);

// Lists a pack's frames without changing the file. A sealed pack's digest and
// index are checked (its frames are not read); an unsealed pack is walked
// frame by frame, past damaged frames to the next frame that checks out (in
// a version-1 pack, the next of `hints` that does; any order).
CoreResult<PackScan> inspect_pack(const std::filesystem::path& path, std::span<const FrameHint> hints = {});

// Runs before scan_pack cuts anything off an unsealed pack, and for a damaged
// one whether or not anything is cut: the place to keep a copy (always for a
// damaged pack; for a torn tail when the caller knows it held a stored frame).
using SetAside = std::function<CoreResult<void>(const PackScan&)>;

// inspect_pack, then bytes after an unsealed pack's last good frame are cut
// off with a warning, `set_aside` running first (its failure is returned).
// Without it a damaged pack (more than a torn last frame) is not cut.
CoreResult<PackScan> scan_pack(const std::filesystem::path& path, const SetAside& set_aside = {},
                               std::span<const FrameHint> hints = {});

// Every frame of a damaged pack that checks out (tag, checksum, payload
// decodes; listed under the hash of its chunk), wherever it lies in the file:
// in a version-1 pack, past damage from the next frame that its own sealed
// index (what of it reads) names and its chunk's hash confirms. `version`
// receives the header's version; when the header is unreadable, its version
// field when that is a known version, else the version whose frames are found.
CoreResult<std::vector<PackEntry>> salvage_pack_frames(const File& file, std::uint16_t* version);

// Version and seal state without checking the digest.
CoreResult<PackProbe> probe_pack(const std::filesystem::path& path);
CoreResult<PackSealState> pack_seal_state(const std::filesystem::path& path);

}  // namespace vesk_cas::pack

