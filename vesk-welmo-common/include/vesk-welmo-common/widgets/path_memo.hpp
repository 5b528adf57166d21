#pragma once
// Whether a path exists, for widgets that ask every frame: the answer comes
// from a memo of the calling thread and the file system is asked at most
// once per path in about two seconds.
//
// Keys compare as paths, lexically: "a/./b", "a/b/" and "a//b" are one entry.
// An answer is kept while fewer than 2 whole seconds have passed since it was
// taken. Before a new answer goes in, a memo of more than 63 entries drops
// the stale ones, and if that is not enough, all of them.

#include <chrono>
#include <string_view>

namespace vesk_welmo_common::widgets {

// `now` is the caller's frame time; a metadata query that fails for any
// reason (access denied included) counts as missing.
[[nodiscard]] bool path_exists_cached(std::string_view path, std::chrono::steady_clock::time_point now);

}  // namespace vesk_welmo_common::widgets
