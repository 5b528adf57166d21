// JPEG through libjpeg-turbo, decoded at the scale it is shown: the largest
// of the library's reductions (1/8, 1/4, 1/2) whose picture still covers the
// display size, its rows handed to the display step as they come.
//
// A progressive file (or a sequential one of several scans) keeps every
// coefficient of the picture until its last scan (two bytes a sample:
// 1.5 GiB for 16,384 x 16,384), so the library's
// coefficient arrays are ours, behind its memory manager's virtual-array
// calls. In full they are allowed up to a budget. At 1/8 the library's
// inverse transform reads only each block's DC coefficient (but for
// subsampled chroma, which it scales up by its transform instead), so there
// the AC scans are not fed to it at all and only the DC coefficients are
// kept: the same picture but for colour detail finer than a block, from two
// bytes a block. A file past the budget is decoded that way too, a little
// smaller than its display size.
//
// Errors come back through longjmp to the step that started the call, with
// the library's message, so the library never exits the process; each
// step's frame, and each callback's, holds only plain values where a
// longjmp may leave it. Data that ends early is such an error.

#include <fmt/format.h>

// jpeglib.h needs size_t and FILE declared first.
#include <cstddef>
#include <cstdio>
#include <csetjmp>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include <jpeglib.h>
#include <jerror.h>

#include "decoders.hpp"
#include "oslayer/bytes.hpp"

namespace vesk_client_ui::preview::decoders {

namespace {

struct JpegErrorManager {
  jpeg_error_mgr mgr;  // first: the library hands its address back as cinfo->err
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
};

void jpeg_fail(j_common_ptr cinfo) {
  auto* err = reinterpret_cast<JpegErrorManager*>(cinfo->err);
  (*cinfo->err->format_message)(cinfo, err->message);
  std::longjmp(err->jump, 1);
}

// Warnings (a damaged restart interval, say) are not printed, but a scan
// whose data ends before its last block is a failure: the library would
// show the rest grey.
void jpeg_warning(j_common_ptr cinfo, int level) {
  if (level < 0 && (cinfo->err->msg_code == JWRN_HIT_MARKER || cinfo->err->msg_code == JWRN_JPEG_EOF))
    jpeg_fail(cinfo);
}

// A part of the file that is fed to the library.
struct Span {
  std::size_t begin = 0;
  std::size_t end = 0;
};

// The end of entropy-coded data from `at`: the next marker that is not a
// restart marker, or the end of the data.
std::size_t entropy_end(Bytes data, std::size_t at) {
  while (at + 1 < data.size()) {
    const auto* ff = static_cast<const std::uint8_t*>(std::memchr(data.data() + at, 0xFF, data.size() - at - 1));
    if (ff == nullptr) return data.size();
    at = static_cast<std::size_t>(ff - data.data());
    const std::uint8_t next = data[at + 1];
    if (next == 0x00 || (next >= 0xD0 && next <= 0xD7)) {
      at += 2;
    } else if (next == 0xFF) {
      at += 1;  // a fill byte before the marker
    } else {
      return at;
    }
  }
  return data.size();
}

// The parts of data[from..] to feed when only DC coefficients are wanted:
// everything but the scans whose spectral selection starts above 0 (the AC
// scans of a progressive file), headers and entropy-coded data alike.
// `from` is where the first scan's entropy-coded data begins. Where the
// markers stop making sense the rest is fed as it is, for the library to
// judge; nothing after the end-of-image marker is read.
std::vector<Span> without_ac_scans(Bytes data, std::size_t from) {
  std::vector<Span> keep;
  const auto add = [&](std::size_t a, std::size_t b) {
    if (a >= b) return;
    if (!keep.empty() && keep.back().end == a) {
      keep.back().end = b;
    } else {
      keep.push_back({a, b});
    }
  };
  const std::size_t n = data.size();
  std::size_t pos = entropy_end(data, from);
  add(from, pos);
  while (pos < n) {
    if (pos + 1 >= n || data[pos] != 0xFF) break;
    const std::uint8_t marker = data[pos + 1];
    if (marker == 0xFF) {
      add(pos, pos + 1);
      ++pos;
      continue;
    }
    if (marker == 0xD9) {
      add(pos, pos + 2);
      return keep;
    }
    if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD8)) {
      add(pos, pos + 2);
      pos += 2;
      continue;
    }
    if (pos + 4 > n) break;
    const std::size_t length = oslayer::bytes::load_be16(data.data() + pos + 2);
    const std::size_t segment_end = pos + 2 + length;
    if (length < 2 || segment_end > n) break;
    if (marker != 0xDA) {
      add(pos, segment_end);
      pos = segment_end;
      continue;
    }
    // Start of scan: component count, two bytes each, then Ss.
    const std::size_t ss_at = pos + 5 + 2 * std::size_t{data[pos + 4]};
    if (length < 3 || ss_at >= segment_end) break;
    const std::size_t scan_end = entropy_end(data, segment_end);
    if (data[ss_at] == 0) add(pos, scan_end);
    pos = scan_end;
  }
  add(pos, n);
  return keep;
}

// The library's coefficient arrays, one a component. In full every block is
// kept; DC only keeps one coefficient a block and lends the library a window
// of whole blocks (all AC coefficients 0) for the rows it asks for, taking
// the DC coefficients back at its next access.
struct BlockArray {
  JDIMENSION blocks_per_row = 0;
  JDIMENSION rows = 0;
  JDIMENSION max_access = 0;
  struct Free {
    void operator()(JBLOCK* p) const { ::operator delete[](p, std::align_val_t{64}); }
  };
  std::unique_ptr<JBLOCK[], Free> blocks;  // every row, or the window
  std::vector<JBLOCKROW> row_pointers;
  std::vector<JCOEF> dc;
  JDIMENSION window_start = 0;
  JDIMENSION window_rows = 0;
  bool window_written = false;
};

struct JpegSource {
  jpeg_source_mgr pub;  // first: the library hands its address back as cinfo->src
  Bytes data;
  std::vector<Span> spans;
  std::size_t next = 0;
};

struct JpegDecoder {
  jpeg_decompress_struct cinfo{};
  JpegErrorManager err{};
  JpegSource source{};
  bool created = false;
  bool multi_scan = false;  // the library keeps every coefficient until the last scan
  bool dc_only = false;
  std::vector<std::unique_ptr<BlockArray>> arrays;
  void (*library_realize)(j_common_ptr) = nullptr;

  JpegDecoder() = default;
  JpegDecoder(const JpegDecoder&) = delete;
  JpegDecoder& operator=(const JpegDecoder&) = delete;
  ~JpegDecoder() {
    if (created) jpeg_destroy_decompress(&cinfo);
  }
};

JpegDecoder& decoder_of(j_common_ptr cinfo) { return *static_cast<JpegDecoder*>(cinfo->client_data); }

void source_init(j_decompress_ptr) {}
void source_term(j_decompress_ptr) {}

boolean source_fill(j_decompress_ptr cinfo) {
  JpegSource& s = decoder_of(reinterpret_cast<j_common_ptr>(cinfo)).source;
  if (s.next >= s.spans.size()) ERREXIT(cinfo, JERR_INPUT_EOF);
  const Span span = s.spans[s.next++];
  s.pub.next_input_byte = s.data.data() + span.begin;
  s.pub.bytes_in_buffer = span.end - span.begin;
  return TRUE;
}

void source_skip(j_decompress_ptr cinfo, long count) {
  if (count <= 0) return;
  jpeg_source_mgr& pub = *cinfo->src;
  auto left = static_cast<std::size_t>(count);
  while (left > pub.bytes_in_buffer) {
    left -= pub.bytes_in_buffer;
    (void)source_fill(cinfo);
  }
  pub.next_input_byte += left;
  pub.bytes_in_buffer -= left;
}

jvirt_barray_ptr request_blocks(j_common_ptr cinfo, int, boolean, JDIMENSION blocks_per_row, JDIMENSION rows,
                                JDIMENSION max_access) {
  BlockArray* made = nullptr;
  try {
    auto array = std::make_unique<BlockArray>();
    array->blocks_per_row = blocks_per_row;
    array->rows = rows;
    array->max_access = max_access;
    made = array.get();
    decoder_of(cinfo).arrays.push_back(std::move(array));
  } catch (const std::bad_alloc&) {
    made = nullptr;
  }
  if (made == nullptr) ERREXIT1(cinfo, JERR_OUT_OF_MEMORY, 90);
  return reinterpret_cast<jvirt_barray_ptr>(made);
}

// Every coefficient 0, as the library asks (pre_zero) of coefficient arrays.
bool allocate(BlockArray& a, bool dc_only) {
  try {
    const std::size_t rows = dc_only ? a.max_access : a.rows;
    const std::size_t count = rows * a.blocks_per_row;
    a.blocks.reset(static_cast<JBLOCK*>(::operator new[](count * sizeof(JBLOCK), std::align_val_t{64})));
    std::memset(a.blocks.get(), 0, count * sizeof(JBLOCK));
    a.row_pointers.resize(rows);
    for (std::size_t r = 0; r < rows; ++r) a.row_pointers[r] = a.blocks.get() + r * a.blocks_per_row;
    if (dc_only) a.dc.assign(std::size_t{a.rows} * a.blocks_per_row, 0);
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

void realize_blocks(j_common_ptr cinfo) {
  JpegDecoder& d = decoder_of(cinfo);
  d.library_realize(cinfo);
  bool ok = true;
  for (auto& a : d.arrays)
    if (!a->blocks && !allocate(*a, d.dc_only)) ok = false;
  if (!ok) ERREXIT1(cinfo, JERR_OUT_OF_MEMORY, 91);
}

JBLOCKARRAY access_blocks(j_common_ptr cinfo, jvirt_barray_ptr handle, JDIMENSION start, JDIMENSION count,
                          boolean writable) {
  auto& a = *reinterpret_cast<BlockArray*>(handle);
  if (!a.blocks || count > a.max_access || start > a.rows || count > a.rows - start)
    ERREXIT(cinfo, JERR_BAD_VIRTUAL_ACCESS);
  if (!decoder_of(cinfo).dc_only) return a.row_pointers.data() + start;
  const std::size_t per_row = a.blocks_per_row;
  if (a.window_written)
    for (std::size_t r = 0; r < a.window_rows; ++r)
      for (std::size_t b = 0; b < per_row; ++b)
        a.dc[(a.window_start + r) * per_row + b] = a.blocks[r * per_row + b][0];
  std::memset(a.blocks.get(), 0, std::size_t{count} * per_row * sizeof(JBLOCK));
  for (std::size_t r = 0; r < count; ++r)
    for (std::size_t b = 0; b < per_row; ++b) a.blocks[r * per_row + b][0] = a.dc[(start + r) * per_row + b];
  a.window_start = start;
  a.window_rows = count;
  a.window_written = writable != 0;
  return a.row_pointers.data();
}

bool jpeg_header_step(JpegDecoder& d) {
  d.cinfo.err = jpeg_std_error(&d.err.mgr);
  d.err.mgr.error_exit = jpeg_fail;
  d.err.mgr.emit_message = jpeg_warning;
  if (setjmp(d.err.jump) != 0) return false;
  jpeg_create_decompress(&d.cinfo);
  d.created = true;
  d.cinfo.client_data = &d;
  d.library_realize = d.cinfo.mem->realize_virt_arrays;
  d.cinfo.mem->request_virt_barray = request_blocks;
  d.cinfo.mem->realize_virt_arrays = realize_blocks;
  d.cinfo.mem->access_virt_barray = access_blocks;
  d.source.pub.init_source = source_init;
  d.source.pub.fill_input_buffer = source_fill;
  d.source.pub.skip_input_data = source_skip;
  d.source.pub.resync_to_restart = jpeg_resync_to_restart;
  d.source.pub.term_source = source_term;
  d.cinfo.src = &d.source.pub;
  (void)jpeg_read_header(&d.cinfo, TRUE);
  d.multi_scan = jpeg_has_multiple_scans(&d.cinfo) != 0;
  // CMYK comes out as four bytes a pixel too, converted afterwards.
  d.cinfo.out_color_space =
      d.cinfo.jpeg_color_space == JCS_CMYK || d.cinfo.jpeg_color_space == JCS_YCCK ? JCS_CMYK : JCS_EXT_RGBA;
  return true;
}

bool jpeg_start_step(JpegDecoder& d, unsigned denominator) {
  if (setjmp(d.err.jump) != 0) return false;
  d.cinfo.scale_num = 1;
  d.cinfo.scale_denom = denominator;
  // Smoothing guesses AC coefficients of an unfinished progressive file;
  // without them it has nothing to add.
  if (d.dc_only) d.cinfo.do_block_smoothing = FALSE;
  (void)jpeg_start_decompress(&d.cinfo);
  return true;
}

bool jpeg_row_step(JpegDecoder& d, std::uint8_t* row) {
  if (setjmp(d.err.jump) != 0) return false;
  JSAMPROW rows[1] = {row};
  (void)jpeg_read_scanlines(&d.cinfo, rows, 1);
  return true;
}

// Bytes the library's coefficient arrays take when a file is kept in full.
std::uint64_t coefficient_bytes(const jpeg_decompress_struct& cinfo) {
  std::uint64_t total = 0;
  for (int c = 0; c < cinfo.num_components; ++c) {
    const jpeg_component_info& comp = cinfo.comp_info[c];
    const auto round_up = [](std::uint64_t v, std::uint64_t m) { return m == 0 ? v : (v + m - 1) / m * m; };
    total += round_up(comp.width_in_blocks, static_cast<std::uint64_t>(comp.h_samp_factor)) *
             round_up(comp.height_in_blocks, static_cast<std::uint64_t>(comp.v_samp_factor)) * sizeof(JBLOCK);
  }
  return total;
}

// Adobe's files store CMYK inverted (255 is no ink); others store ink.
void cmyk_to_rgba(std::span<std::uint8_t> pixels, bool inverted) {
  for (std::size_t i = 0; i + 4 <= pixels.size(); i += 4) {
    std::uint8_t* p = pixels.data() + i;
    const unsigned k = inverted ? p[3] : 255u - p[3];
    for (int c = 0; c < 3; ++c) {
      const unsigned v = inverted ? p[c] : 255u - p[c];
      p[c] = static_cast<std::uint8_t>((v * k + 127) / 255);
    }
    p[3] = 255;
  }
}

std::unexpected<std::string> jpeg_error(std::string_view why) {
  return std::unexpected(fmt::format("Image decode error: {}", why));
}

}  // namespace

Decoded decode_jpeg(Bytes bytes, std::uint32_t limit, std::uint64_t coefficient_budget) {
  JpegDecoder d;
  d.source.data = bytes;
  d.source.spans = {Span{0, bytes.size()}};
  if (!jpeg_header_step(d)) return jpeg_error(d.err.message);
  const std::uint32_t w = d.cinfo.image_width, h = d.cinfo.image_height;
  if (auto refused = side_refusal(w, h)) return jpeg_error(*refused);
  const Size target = display_size(w, h, limit);
  const auto covers = [&](unsigned k) { return (w + k - 1) / k >= target.width && (h + k - 1) / k >= target.height; };
  unsigned denominator = 8;
  while (denominator > 1 && !covers(denominator)) denominator /= 2;
  if (d.multi_scan && (denominator == 8 || coefficient_bytes(d.cinfo) > coefficient_budget)) {
    d.dc_only = true;
    denominator = 8;
    if (d.cinfo.progressive_mode) {
      // The header stops where the first scan's data begins: from there on
      // the AC scans are left out. (A sequential file's scans carry both.)
      const auto at = static_cast<std::size_t>(d.source.pub.next_input_byte - bytes.data());
      d.source.spans = without_ac_scans(bytes, at);
      d.source.next = 0;
      d.source.pub.next_input_byte = nullptr;
      d.source.pub.bytes_in_buffer = 0;
    }
  }
  if (!jpeg_start_step(d, denominator)) return jpeg_error(d.err.message);
  const std::uint32_t ow = d.cinfo.output_width, oh = d.cinfo.output_height;
  if (d.cinfo.output_components != 4 || ow == 0 || oh == 0) return jpeg_error("unexpected output format");
  const Size shown = ow >= target.width && oh >= target.height ? target : display_size(ow, oh, limit);
  DisplaySink sink(ow, oh, shown, false);
  std::vector<std::uint8_t> row(std::size_t{ow} * 4);
  const bool cmyk = d.cinfo.out_color_space == JCS_CMYK;
  for (std::uint32_t y = 0; y < oh; ++y) {
    if (!jpeg_row_step(d, row.data())) return jpeg_error(d.err.message);
    if (cmyk) cmyk_to_rgba(row, d.cinfo.saw_Adobe_marker != 0);
    sink.row(row.data());
  }
  return sink.finish();
}

}  // namespace vesk_client_ui::preview::decoders
