#pragma once
// FastCDC with normalised chunking: the content-defined cut points of every
// file the client stores. The server and the chunk cache deduplicate by chunk
// hash, so every constant here (the gear table, the masks, the sizes, the
// segment rules) is part of the stored format: changing one re-chunks the
// world.
//
//   gear step      h = (h << 1) + kGear[byte]   (wrapping u64; depends only on
//                                               the last 64 bytes taken in)
//   one chunk      the first min_size bytes never enter h; then mask_s up to
//                  avg_size, mask_l up to max_size, else a forced cut
//   segments       data of 128 MiB or more is first split at content-defined
//                  boundaries >= 32 MiB apart; no chunk crosses one

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <span>
#include <vector>

namespace vesk_cdc::fastcdc {

struct ChunkerParams {
  std::uint64_t min_size = 0;
  std::uint64_t avg_size = 0;
  std::uint64_t max_size = 0;
  std::uint64_t mask_s = 0;  // used below avg_size
  std::uint64_t mask_l = 0;  // used from avg_size on
  friend bool operator==(const ChunkerParams&, const ChunkerParams&) = default;
};

inline constexpr ChunkerParams kMediumParams{16384, 65536, 262144, 0x3D93703550000ULL,
                                             0xD93103530000ULL};
inline constexpr ChunkerParams kLargeParams{65536, 262144, 1048576, 0xFD93703550000ULL,
                                            0x1D93303550000ULL};

// Data of this many bytes or more is cut with the large class.
inline constexpr std::uint64_t kLargeClassMinLen = 67108864;  // 64 MiB

constexpr const ChunkerParams& params_for_len(std::uint64_t len) {
  return len >= kLargeClassMinLen ? kLargeParams : kMediumParams;
}

inline constexpr std::uint64_t kSegmentMask = 0x3FD93703510000ULL;
// Segmentation applies to data of this many bytes or more.
inline constexpr std::uint64_t kSegmentMinDataLen = 134217728;  // 128 MiB
// A boundary is at least this far from position 0, from the previous boundary
// and from the end of the data.
inline constexpr std::uint64_t kSegmentMinDistance = 33554432;  // 32 MiB
// The in-memory search works on pieces of this size; the streaming splitter
// re-derives its hash at the same positions.
inline constexpr std::uint64_t kSegmentPieceLen = 16777216;  // 16 MiB

// Shorter data is always one chunk, whatever its class.
inline constexpr std::uint64_t kSingleChunkMaxLen = 16383;

inline constexpr std::array<std::uint64_t, 256> kGear = {
    0xB52B02F8A600D9D5, 0xDCCCAE47B5808E3F, 0x29425ED3FE13642A, 0xA8A5DEEB970E6314,  // 00
    0x54D86043EDDFF217, 0xCAF22283A32D360D, 0x66A37B02E2DF58A8, 0xE4EBE89C136D17F2,  // 04
    0x9FF994DA4C3CC631, 0xE394CE94C254EB35, 0x178DE429195ADC44, 0x10895824624C1572,  // 08
    0xB058529C24E665B7, 0x3F72483E847D3856, 0x3ADF867198526121, 0xB2B9C51DD119D3C7,  // 0C
    0x70161ACF9E0CDDC4, 0x46A1823FA1DA3303, 0x0C364F713F603103, 0x3717995AA683A87C,  // 10
    0xE21F6431CA1EEE6A, 0x51F5A9B976A53EC4, 0xB65FE311B21EC6A0, 0xBD88E917450B6E0D,  // 14
    0x6D390780BE2C66E3, 0x01EC8BEE8CC1B1D7, 0x978513ABD2EAAAA8, 0x7162BE2C60D0AE8F,  // 18
    0x65B8D4E2F045A5C2, 0x877F0C5A4832AB56, 0x288AFE3F95E31E34, 0x40DC8C2EB8165BF3,  // 1C
    0x1C5C3CA03D4F2E1F, 0xD9278CAAD3F3A2CD, 0xA7E13FCF319AF00A, 0xFDFAEC1DEFE0AD78,  // 20
    0x749F7EEF50EC5BFD, 0x44315BFE3A31825F, 0xF1678D089EAF2EC7, 0xEB6E4724C606B8A1,  // 24
    0x6B64641104537EB8, 0xE0AFA1533A46B049, 0x16351CA4373A7CBA, 0x1E79965CB62B3F6B,  // 28
    0x5085845DC1441D52, 0x65ACE42F3BA3002B, 0xDD1B01A07ECB8EDB, 0x2A898F09DC29A0D6,  // 2C
    0x0B6CC2788DA5C389, 0x7B1799F6E3DCBF8F, 0x0760440B5AD2E3F9, 0x2FC461960DC8DD83,  // 30
    0xF901CBC10D361AEC, 0x075772031102E50C, 0x5E86C552F2035DE1, 0xD5FA3547AC76907C,  // 34
    0xEA468D470187B926, 0xC905B8DB7536478F, 0x475BA1254CBE2651, 0xECC8A82BBAF669CF,  // 38
    0x20A2DF60CFB890A4, 0xF609A07A34CF8C67, 0x9D72EC4D0B92DF5F, 0xEC28CE02DF901C45,  // 3C
    0x6675404FADA26D47, 0x91D7E7AF71CF251B, 0xD995A605B12476F2, 0xDF52BAFAC265FB55,  // 40
    0xC22A22A2365BACBA, 0x122F79497EEE1DAA, 0x2FA851FA41586D77, 0x5B224591F9CF0048,  // 44
    0x6D4A55DA7FDDF67C, 0x22878AFAA5C8D472, 0x60266EC5762A471D, 0x642023038F6E091D,  // 48
    0xC0C14A16A6FE05DB, 0x692FEE51DD443E31, 0x6851A6935D6BA358, 0x2B7B64B43DC840EB,  // 4C
    0x10B51C3A176405C7, 0xA268DB49686DD705, 0x0D2D3B3D7A94092D, 0xE26968A1D83A74C7,  // 50
    0xD557D3B301D04B2B, 0xBF9D52FD125505FD, 0xBB9B4AF61C70D17A, 0xEBEA66698F94BD5A,  // 54
    0x8AEA87AC44A64626, 0x2E30ED75C49E01B4, 0x838DF64FF19F172B, 0x510DB82645177476,  // 58
    0xCEDDBE958FA66B74, 0x773EF31EE1ABD403, 0xB43A3BB3962D0483, 0xC5CDE2467761E7AF,  // 5C
    0xA6B64F6882F1229B, 0x92F2034A46C11D1F, 0x73AF72723506F8FE, 0x4E7CD78E2AAED2E9,  // 60
    0xE91487DFACFFEBAD, 0xBA4280249D671874, 0x09C5335BA49BD95A, 0x1B1C3612DD77BE15,  // 64
    0x3C4B80AD0ADCCCA2, 0x0E1D28F834834D24, 0x433C5873D56CEBE8, 0xD305CAF57182967C,  // 68
    0x5B95E5E42095A0AE, 0x416B0FD0C27E7E4F, 0x55672A8A132BAD2B, 0x4163CFFB6F018AFA,  // 6C
    0x66D9B23030DD8897, 0xC8AC8B2549ECF093, 0xEC876BB599CE9917, 0x1BF8359EF1C58843,  // 70
    0xB1B4F59FA86F5FB7, 0x77AE2A5EB921A145, 0x9DCED6F681441235, 0x21FCEAF2FA16F1A5,  // 74
    0x60A1C6D21337CF61, 0x8B1F9033599E7E03, 0x5B79FE435C9F9E93, 0x0AA8DBD48FAB830B,  // 78
    0x911E089F6AFE3F09, 0x8FEAA5AE1B8BA61E, 0xDED9897D162AC168, 0xC084B001CF12BCC4,  // 7C
    0xD0B3C0A7A3A67A88, 0x69F9802BAADCEECE, 0xFD012D1CBD80E10E, 0x301E204F05065CF7,  // 80
    0x2E258173CC02D624, 0x9EEE2F0B7997DECE, 0xF25CCE6526034337, 0x1DD1F90E9BEBA856,  // 84
    0x98DDDC5A3979EC2A, 0xF0BD8164DFFAEA5A, 0xF5770C223EC0B6B4, 0xA81D7AD896041D7D,  // 88
    0xC6B2BDFF05E00D04, 0x9D869C4304D362C3, 0x2BAD48963231F028, 0xFF24CA5024B598C9,  // 8C
    0x31A711F44EC92737, 0xC45E42674956B5C8, 0x947A03FC6B79AAA1, 0x70B634A1006E6A69,  // 90
    0x388C585FA928D9F7, 0x2523AD01AE61BD81, 0x4EC9B0AA7EDAD03B, 0x9510C135684D7B02,  // 94
    0xDE51129059AAADA3, 0x7023EBD27B1B04DD, 0xE29F025A933CB13E, 0x79B5EA0D065370C4,  // 98
    0x3D28DB86F9BF6614, 0xA41BDBCD358B32AA, 0x6AA9CA9AEAF35307, 0x5083663794B1AD32,  // 9C
    0xBC0AC06F89C29126, 0x848B38870F044346, 0x16B99F372EB3D2C8, 0xA2E5F60D84A6EC3C,  // A0
    0xC4A6A0983C506D5B, 0x74309586A07AC93E, 0x7419872E38C7C86F, 0x2DDA19637BD9B532,  // A4
    0x052E6A75D0ADAAE3, 0x7A2E805C35D90C8A, 0x83F4A10E6AD62C08, 0x20A51B453BAF0478,  // A8
    0x99D94D6DFEDCA30C, 0xA6E4878A1AC59B51, 0x7E1472C17A2BB590, 0x5BA25A04983EF880,  // AC
    0x449C52B7D6D7790C, 0xC9665AF891EA9019, 0xA84D04A9FF9C699B, 0xDA79708DA4F7D6D0,  // B0
    0xF9AE812E918966F1, 0x0055837E0FC0FB80, 0xADC6E676B5AE62E0, 0x191731A2C7914A9D,  // B4
    0x4A2F76CE02C2A6A8, 0x1C3F6F62EBE5A78F, 0x8BD33ACB386FE120, 0x2FF2EB22E1633CAC,  // B8
    0x56E7563764D87171, 0x98F95F89C2E9A2AD, 0xE8BC3C7CE0BE468E, 0x4C439F758A1B6E50,  // BC
    0x37F0C75224FE6019, 0xFF4F9147C65B04D5, 0xC76E2A5F8CCA44C3, 0xD0FA1D916B53C09E,  // C0
    0x2D1A0DF067040067, 0x05EFBE53407C266D, 0x3292EC584EA27789, 0xB32A3F35E32EAC9B,  // C4
    0x901083A50BEA8E8F, 0x0D489ED65B27469C, 0xEB72B81D6E5CB8FC, 0xFDA7E203A35234C1,  // C8
    0x0CA234F1521A8C84, 0xFF79D8C2369042A8, 0xC2683B9CA7F0ED23, 0x2C933C7502B52FE0,  // CC
    0x97EEAF54C7EF9AB9, 0xC958E265EB18E93B, 0x6685FBF7293EE9C7, 0x6480EC7F8D61EF74,  // D0
    0x86E89A11158C5A01, 0xF872CC2E3DBFEAED, 0xF549C33801703EB0, 0xF075C150F78BCFC6,  // D4
    0xE6A9C5E208DE8E56, 0x909C4571E69C65A9, 0x15F0DA74CE09D287, 0x9AE5F091DB5AB953,  // D8
    0x9540FBB886F1A1ED, 0xAFB505C44D8CA348, 0x9B5F9EA3E2DC4EAC, 0x76CB394CE68E3533,  // DC
    0xD275749C67B88C6E, 0xC1B6A017D12788A5, 0x78F2D6430EF9677F, 0x898428E20A4977B3,  // E0
    0x04178756B0C206EF, 0xD47F725C173EEDF4, 0xFA25D99FB36DC127, 0xC904A624BA685E80,  // E4
    0x69B045BEA4043E8D, 0x0CF29BE7018691A7, 0xA61F948FF92A2ECC, 0xED78481B3B896B11,  // E8
    0x3604957DF7A814A9, 0x416F682D28C7F159, 0xD6BAEA9FC2D9B586, 0x7F672EE3138ED125,  // EC
    0x9908B967C76D428E, 0x28D60DEE3FA10DBB, 0xC2ECE29A6A3054E7, 0xE8E2021C5B96BF18,  // F0
    0x86657E61A4E9DDF8, 0xB68198475DF406FB, 0xD9164204C8196A46, 0xA6951AD4B54969A7,  // F4
    0x51143393E4EF9E48, 0xF3877FFBA5B20302, 0x10FB6281111257DD, 0xB58587EFFC64E2D8,  // F8
    0xB01273FA6CDC15F1, 0x24F4D3599B4F97B2, 0x2B35E8C9CAF9DDDA, 0x528B5DD073651440,  // FC
};

// One cut: offset is the position of the chunk's first byte in the whole
// file, not in a read buffer.
struct ChunkSpan {
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
  friend bool operator==(const ChunkSpan&, const ChunkSpan&) = default;
};

// Length of the chunk that starts at rest[0] when rest holds everything up to
// the end of the data (or of the segment).
std::size_t next_chunk_len(std::span<const std::uint8_t> rest, const ChunkerParams& params);

// Spans covering data[start, end); offsets are positions in data. end must not
// exceed data.size().
std::vector<ChunkSpan> fastcdc_cut(std::span<const std::uint8_t> data, std::uint64_t start,
                                   std::uint64_t end, const ChunkerParams& params);

// Segment boundary candidates in data[piece_start, piece_end), ascending: the
// positions i + 1 for i >= 32 MiB where the gear hash (primed with the up to
// 64 bytes before the piece) has no bit of kSegmentMask set.
std::vector<std::uint64_t> segment_candidates(std::span<const std::uint8_t> data,
                                              std::uint64_t piece_start,
                                              std::uint64_t piece_end);

// The accepted segment boundaries of in-memory data (empty below 128 MiB).
// Pieces are searched on the data-parallel pool.
std::vector<std::uint64_t> segment_boundaries(std::span<const std::uint8_t> data);

// The spans of a whole in-memory file: empty data gives none, 1 to 16,383
// bytes one span, otherwise the class by length, segmenting data of 128 MiB or
// more first.
std::vector<ChunkSpan> chunk_buffer(std::span<const std::uint8_t> data);

// The streaming boundary finder: fed the bytes of a file in order, it appends
// the same boundaries that segment_boundaries finds in memory for the same
// bytes and total.
class SegmentSplitter {
 public:
  explicit SegmentSplitter(std::uint64_t total_size);

  // Takes the next bytes of the file in order; appends each accepted boundary
  // (an absolute file position) to `boundaries`.
  void feed(std::span<const std::uint8_t> bytes, std::deque<std::uint64_t>& boundaries);

  std::uint64_t position() const { return pos_; }

 private:
  std::uint64_t total_ = 0;
  std::uint64_t pos_ = 0;    // position of the next byte
  std::uint64_t hash_ = 0;   // gear hash of the bytes taken in since hash_from_
  std::uint64_t last_ = 0;   // last accepted boundary
  // Only the 64 bytes before a position decide its hash, so bytes before
  // hash_from_ can never influence an acceptable boundary and are not hashed.
  std::uint64_t hash_from_ = 0;
};

}  // namespace vesk_cdc::fastcdc
