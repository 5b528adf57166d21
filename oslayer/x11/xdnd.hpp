#pragma once
// What a drop from another X program carries, turned into the clipboard
// formats a drop target reads.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace oslayer::x11 {

// The paths of the file:// URIs of a text/uri-list (lines, '#' comments),
// percent-decoded. A URI naming another host than `hostname` (empty and
// "localhost" are this machine), one whose path is not absolute or decodes
// to a NUL, and every non-file URI never become paths; those other URIs are
// listed in `others`.
struct UriList {
  std::vector<std::string> paths;
  std::vector<std::string> others;
  bool foreign_host = false;
};
[[nodiscard]] UriList parse_uri_list(std::string_view text, std::string_view hostname);

// The drop types this side reads, most wanted first.
inline constexpr std::string_view kDropTypes[] = {
    "text/uri-list", "image/png", "image/bmp", "text/x-moz-url", "text/html", "text/plain;charset=utf-8",
};

}  // namespace oslayer::x11
