#pragma once
// The wireframe of a Wavefront OBJ mesh: "v " lines give vertices, "f "
// lines give triangle counts and edges (up to a limit, plus the rest of the
// face that reaches it), everything else is ignored; the result is centred
// and scaled so that its longest side spans -1 to 1. The file is read line
// by line; a line that cannot be read, or is not UTF-8, ends the mesh there.
//
// Memory does not follow the file: lines are taken as their bytes arrive,
// never whole. One face keeps at most max(max_edges, 3) of its indices for
// its edges (closing the outline at the last one kept) and counts all of
// them for its triangles; a coordinate longer than 4 KiB is no number.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "vesk-client-ui/preview/records.hpp"

namespace vesk_client_ui::preview {

// Failure: "OBJ open error: {}".
[[nodiscard]] std::expected<MeshPreview, std::string> parse_obj_wireframe(const std::string& path,
                                                                          std::uint64_t max_edges);
// The same parse over a file's bytes in memory.
[[nodiscard]] MeshPreview parse_obj_bytes(std::string_view bytes, std::uint64_t max_edges);

// The next white-space-separated token of `line` from `pos` that parses as a
// decimal floating-point number, moving `pos` past it; tokens that do not
// parse are skipped. Nothing at the end of the line.
[[nodiscard]] std::optional<float> next_f32_token(std::string_view line, std::size_t& pos);

}  // namespace vesk_client_ui::preview
