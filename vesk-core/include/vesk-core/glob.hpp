#pragma once
// Glob patterns translated onto RE2.
//
// One translator serves the glob dialects of the system; the options pick the
// dialect:
//   - property and ignore globs: case-sensitive, "*" and "?" also match "/";
//   - access-rule globs: "*" and "?" stop at "/", ASCII letters match either
//     case (and only ASCII letters: "É" never matches "é").
// Common to both: "**" as a whole path segment crosses folders (a leading
// "**/" matches any number of leading folders, none included; a trailing
// "/**" everything below the folder, not the folder itself; "/**/" zero or
// more folders; "**" alone everything), "**" inside a segment acts as "*";
// "[...]" is a class of characters and ranges, negated by a leading "!" or
// "^", with a "]" right after the opening (or the negation) taken literally;
// "{a,b}" lists alternatives; the backslash is an ordinary character. An
// unclosed class or alternative, or a range that runs backwards, does not
// compile. A pattern always matches the whole candidate text.

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "vesk-core/error.hpp"

namespace re2 {
class RE2;
}

namespace vesk_core::glob {

struct CompiledSet;  // wraps an RE2::Set, which cannot be declared ahead

struct GlobOptions {
  // "*" and "?" never match "/".
  bool literal_separator = false;
  // ASCII letters match regardless of case; every other character exactly.
  bool ascii_case_insensitive = false;
};

// The property and ignore dialect.
inline constexpr GlobOptions kPropertyGlobOptions{};

// The RE2 expression (without anchors) that matches what `pattern` matches.
// Refusals are InvalidArgument errors whose message describes the fault.
CoreResult<std::string> glob_to_regex(std::string_view pattern, const GlobOptions& options);

// A compiled glob. Copies share the compiled expression; matching is safe
// from any number of threads.
class Glob {
 public:
  static CoreResult<Glob> compile(std::string_view pattern, const GlobOptions& options);

  // True when the whole of `candidate` matches.
  bool matches(std::string_view candidate) const;

  const std::string& pattern() const { return pattern_; }
  const std::string& regex() const { return regex_; }

 private:
  Glob() = default;
  std::string pattern_;
  std::string regex_;
  std::shared_ptr<const re2::RE2> re_;
};

// Many compiled globs tested in one pass. Positions are the order in which
// the patterns were added; `matches` returns every matching position in
// ascending order.
class GlobSet {
 public:
  class Builder {
   public:
    explicit Builder(GlobOptions options);
    ~Builder();
    Builder(Builder&&) noexcept;
    Builder& operator=(Builder&&) noexcept;

    // Adds one pattern at the next position; a pattern that does not compile
    // is refused and takes no position.
    CoreResult<void> add(std::string_view pattern);
    std::size_t size() const { return count_; }
    // Compiles the added patterns; fails when the set as a whole cannot be
    // built (for example when it exceeds RE2's memory budget).
    CoreResult<GlobSet> build() &&;

   private:
    GlobOptions options_;
    std::unique_ptr<CompiledSet> set_;
    std::size_t count_ = 0;
  };

  GlobSet() = default;

  // When RE2's set matcher gives up (its DFA out of memory), the patterns are
  // tried one by one, so a match is never lost.
  std::vector<std::size_t> matches(std::string_view candidate) const;
  std::size_t size() const { return count_; }

 private:
  std::shared_ptr<const CompiledSet> set_;
  std::size_t count_ = 0;
};

}  // namespace vesk_core::glob
