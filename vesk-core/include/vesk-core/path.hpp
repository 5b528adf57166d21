#pragma once
// Repository paths, ref names and repository slugs in their one normal form.
//
// A repository path in normal form starts with "/", uses "/" as its only
// separator, is "/" for the root and otherwise never ends with "/", holds no
// empty, "." or ".." segment, and is at most 4096 bytes. Every segment is a
// valid Windows file name (at most 255 bytes, none of "*:<>?|" or the double
// quote, no control character, no leading space, no trailing dot or space, no
// device name such as CON or LPT1), because every repository path becomes a
// file in some workspace.
//
// A ref short name is what a branch or tag is called towards the server and
// the user: "refs/heads/feature/x", "/feature/x/" and "feature\x" all become
// "feature/x".
//
// Path refusals are InvalidPath errors; ref-name and slug refusals are
// InvalidArgument errors.

#include <cstddef>
#include <string>
#include <string_view>

#include "vesk-core/error.hpp"

namespace vesk_core::path {

inline constexpr std::size_t kMaxRepoPathBytes = 4096;
inline constexpr std::size_t kMaxSegmentBytes = 255;
inline constexpr std::size_t kMaxRefNameBytes = 200;
inline constexpr std::size_t kMaxRepoSlugBytes = 64;

// Any path text ("a\b", "//a//", "./a") in normal form ("/a/b", "/a").
// An input already in normal form is returned as an unchanged copy.
CoreResult<std::string> validate_repo_path(std::string_view input);

// The one form in which two repository paths are compared: the normal form
// when the text has one, else the text with "\\" read as "/", empty and "."
// segments dropped and one leading "/" (a text the normal form refuses,
// such as one with "..", still compares equal to its own spellings). A
// listing that names "art/hero.png" and a lock on "/art/hero.png" meet at
// "/art/hero.png". Never fails.
std::string repo_path_key(std::string_view path);

// The normal form of `parent` followed by the one segment `child`.
CoreResult<std::string> join_repo_path(std::string_view parent, std::string_view child);

// Checks one name between two separators; `whole` (the path it came from) is
// only quoted in messages. The empty segment passes.
CoreResult<void> validate_path_segment(std::string_view segment, std::string_view whole);

// A branch or tag name as typed, reduced to its short form.
CoreResult<std::string> normalize_ref_name(std::string_view input);

// A repository slug as typed ("/Art-Assets/") in normal form ("art-assets").
CoreResult<std::string> validate_repo_slug(std::string_view input);

}  // namespace vesk_core::path
