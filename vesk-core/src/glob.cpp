#include "vesk-core/glob.hpp"

#include <algorithm>
#include <cstdint>
#include <utility>

#include <fmt/format.h>
#include <re2/re2.h>
#include <re2/set.h>

#include "oslayer/utf8.hpp"

namespace vesk_core::glob {

struct CompiledSet {
  explicit CompiledSet(const RE2::Options& options) : set(options, RE2::ANCHOR_BOTH) {}
  RE2::Set set;
  // The same expressions one by one, for when the set matcher gives up.
  std::vector<std::unique_ptr<RE2>> each;
};

namespace {

RE2::Options glob_re2_options() {
  RE2::Options options;
  options.set_log_errors(false);
  options.set_dot_nl(true);
  return options;
}

error::CoreError glob_error(std::string message) { return error::CoreError::invalid_argument(std::move(message)); }

void append_code_point(std::string& out, char32_t cp) { out += fmt::format("\\x{{{:X}}}", static_cast<std::uint32_t>(cp)); }

// Decodes the UTF-8 character at `pos`; 0 length when the bytes there are not
// valid UTF-8.
std::pair<char32_t, std::size_t> decode_at(std::string_view s, std::size_t pos) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data()) + pos;
  const auto* end = reinterpret_cast<const unsigned char*>(s.data()) + s.size();
  std::size_t len = 0;
  const std::int32_t cp = oslayer::utf8::decode(p, end, &len);
  if (len == 0) return {0, 0};
  return {static_cast<char32_t>(cp), len};
}

class Translator {
 public:
  Translator(std::string_view pattern, const GlobOptions& options) : p_(pattern), o_(options) {}

  CoreResult<std::string> run() {
    const std::size_t n = p_.size();
    while (i_ < n) {
      const char c = p_[i_];
      if (c == '*') {
        star_run();
      } else if (c == '/' && recursive_after_separator()) {
        // handled
      } else if (c == '?') {
        out_ += o_.literal_separator ? "[^/]" : ".";
        ++i_;
      } else if (c == '[') {
        VESK_TRY(char_class());
      } else if (c == '{') {
        out_ += "(?:";
        ++depth_;
        ++i_;
      } else if (c == ',' && depth_ > 0) {
        out_ += '|';
        ++i_;
      } else if (c == '}' && depth_ > 0) {
        out_ += ')';
        --depth_;
        ++i_;
      } else {
        literal(c);
        ++i_;
      }
    }
    if (depth_ > 0) return fail(glob_error("unclosed alternative group: a '{' has no matching '}'"));
    return std::move(out_);
  }

 private:
  const char* star() const { return o_.literal_separator ? "[^/]*" : ".*"; }

  // At a "/": a trailing "/**" takes everything below the folder, a "/**/"
  // zero or more folders.
  bool recursive_after_separator() {
    if (p_.substr(i_, 3) != "/**") return false;
    if (i_ + 3 == p_.size()) {
      out_ += "/.*";
      i_ = p_.size();
      return true;
    }
    if (p_[i_ + 3] == '/') {
      out_ += "/(?:.*/)?";
      i_ += 4;
      return true;
    }
    return false;
  }

  void star_run() {
    const std::size_t n = p_.size();
    if (i_ + 1 < n && p_[i_ + 1] == '*') {
      const bool segment_start = i_ == 0 || p_[i_ - 1] == '/';
      const std::size_t after = i_ + 2;
      if (segment_start && after == n) {
        out_ += ".*";
        i_ = n;
        return;
      }
      if (segment_start && p_[after] == '/') {
        out_ += "(?:.*/)?";
        i_ = after + 1;
        return;
      }
    }
    // A single star, or stars inside a segment: one star's worth.
    while (i_ < n && p_[i_] == '*') ++i_;
    out_ += star();
  }

  void literal(char c) {
    const auto b = static_cast<unsigned char>(c);
    if (o_.ascii_case_insensitive && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) {
      const char lower = static_cast<char>(c | 0x20);
      out_ += '[';
      out_ += lower;
      out_ += static_cast<char>(lower - 0x20);
      out_ += ']';
    } else if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
               b >= 0x80) {
      out_ += c;  // bytes of a UTF-8 sequence pass as they are; RE2 checks them
    } else if (c == '\0') {
      out_ += "\\x00";
    } else {
      out_ += '\\';
      out_ += c;
    }
  }

  CoreResult<void> char_class() {
    const std::size_t n = p_.size();
    std::size_t j = i_ + 1;
    bool negated = false;
    if (j < n && (p_[j] == '!' || p_[j] == '^')) {
      negated = true;
      ++j;
    }
    std::vector<std::pair<char32_t, char32_t>> ranges;
    bool first = true;
    for (;;) {
      if (j >= n) return fail(glob_error("unclosed character class: a '[' has no matching ']'"));
      if (p_[j] == ']' && !first) break;
      first = false;
      auto [lo, len] = decode_at(p_, j);
      if (len == 0) return fail(glob_error("invalid UTF-8 in character class"));
      j += len;
      char32_t hi = lo;
      if (j + 1 < n && p_[j] == '-' && p_[j + 1] != ']') {
        auto [end_cp, end_len] = decode_at(p_, j + 1);
        if (end_len == 0) return fail(glob_error("invalid UTF-8 in character class"));
        if (end_cp < lo) {
          return fail(glob_error(fmt::format("invalid character range '{}-{}' in character class",
                                             p_.substr(j - len, len), p_.substr(j + 1, end_len))));
        }
        hi = end_cp;
        j += 1 + end_len;
      }
      ranges.emplace_back(lo, hi);
    }
    i_ = j + 1;
    if (o_.ascii_case_insensitive) {
      const std::size_t plain = ranges.size();
      for (std::size_t k = 0; k < plain; ++k) {
        const auto [lo, hi] = ranges[k];
        // The part of the range inside a-z also matches its upper case, and
        // the reverse.
        if (lo <= U'z' && hi >= U'a') ranges.emplace_back(std::max(lo, U'a') - 32, std::min(hi, U'z') - 32);
        if (lo <= U'Z' && hi >= U'A') ranges.emplace_back(std::max(lo, U'A') + 32, std::min(hi, U'Z') + 32);
      }
    }
    out_ += negated ? "[^" : "[";
    for (const auto& [lo, hi] : ranges) {
      append_code_point(out_, lo);
      if (hi != lo) {
        out_ += '-';
        append_code_point(out_, hi);
      }
    }
    out_ += ']';
    return {};
  }

  std::string_view p_;
  const GlobOptions& o_;
  std::size_t i_ = 0;
  int depth_ = 0;
  std::string out_;
};

CoreResult<std::unique_ptr<RE2>> compile_regex(std::string_view pattern, const std::string& regex) {
  auto re = std::make_unique<RE2>(regex, glob_re2_options());
  if (!re->ok()) {
    return fail(glob_error(fmt::format("pattern '{}' does not compile: {}", pattern, re->error())));
  }
  return re;
}

}  // namespace

CoreResult<std::string> glob_to_regex(std::string_view pattern, const GlobOptions& options) {
  return Translator(pattern, options).run();
}

CoreResult<Glob> Glob::compile(std::string_view pattern, const GlobOptions& options) {
  std::string regex = VESK_TRY(glob_to_regex(pattern, options));
  std::unique_ptr<RE2> re = VESK_TRY(compile_regex(pattern, regex));
  Glob glob;
  glob.pattern_ = std::string(pattern);
  glob.regex_ = std::move(regex);
  glob.re_ = std::move(re);
  return glob;
}

bool Glob::matches(std::string_view candidate) const {
  return re_ && RE2::FullMatch(candidate, *re_);
}

GlobSet::Builder::Builder(GlobOptions options)
    : options_(options), set_(std::make_unique<CompiledSet>(glob_re2_options())) {}
GlobSet::Builder::~Builder() = default;
GlobSet::Builder::Builder(Builder&&) noexcept = default;
GlobSet::Builder& GlobSet::Builder::operator=(Builder&&) noexcept = default;

CoreResult<void> GlobSet::Builder::add(std::string_view pattern) {
  const std::string regex = VESK_TRY(glob_to_regex(pattern, options_));
  std::unique_ptr<RE2> re = VESK_TRY(compile_regex(pattern, regex));
  std::string error;
  if (set_->set.Add(regex, &error) < 0) {
    return fail(glob_error(fmt::format("pattern '{}' does not compile: {}", pattern, error)));
  }
  set_->each.push_back(std::move(re));
  ++count_;
  return {};
}

CoreResult<GlobSet> GlobSet::Builder::build() && {
  GlobSet out;
  out.count_ = count_;
  if (count_ == 0) return out;  // RE2 refuses to compile an empty set
  if (!set_->set.Compile()) {
    return fail(glob_error(fmt::format("the {} patterns exceed the matcher's memory budget", count_)));
  }
  out.set_ = std::move(set_);
  return out;
}

std::vector<std::size_t> GlobSet::matches(std::string_view candidate) const {
  std::vector<std::size_t> out;
  if (!set_) return out;
  std::vector<int> hits;
  RE2::Set::ErrorInfo info{RE2::Set::kNoError};
  if (set_->set.Match(candidate, &hits, &info)) {
    out.assign(hits.begin(), hits.end());
    std::sort(out.begin(), out.end());
    return out;
  }
  if (info.kind == RE2::Set::kNoError) return out;
  for (std::size_t k = 0; k < set_->each.size(); ++k) {
    if (RE2::FullMatch(candidate, *set_->each[k])) out.push_back(k);
  }
  return out;
}

}  // namespace vesk_core::glob
