/*
 * Decides whether a path lies in a mounted workspace, using a JSON registry file that lists the
 * workspace roots. WorkspaceDiscovery::contains takes the mutex, lets refresh reload the file when
 * the last check is too old, and copies the shared pointer to the root list; the comparison then
 * runs without the lock. Roots and queried paths both go through shell_path_key, so they can be
 * compared byte by byte. The JSON reader is tolerant: at a fault it stops and keeps the roots
 * collected so far.
 */
#include "vesk-shell-ext/discovery.hpp"

#include <algorithm>

#include "oslayer/attributes.hpp"
#include "oslayer/env.hpp"
#include "oslayer/file.hpp"
#include "oslayer/io_error.hpp"
#include "oslayer/text.hpp"
#include "oslayer/utf8.hpp"

namespace vesk_shell_ext::discovery {

namespace {

// Bounds the recursion of skip_json_value, so a deeply nested file ends in a refusal and not in a
// stack overflow. Depths 0 to 64 are accepted.
constexpr int kMaxDepth = 64;

// JSON's white space, which is all the registry reader skips.
bool is_json_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

void skip_space(std::string_view text, std::size_t& pos) {
  while (pos < text.size() && is_json_space(text[pos])) ++pos;
}

// Four hex digits after "\u" at pos; nullopt when fewer are left or one is
// not a hex digit.
std::optional<char32_t> hex4(std::string_view text, std::size_t pos) {
  // The subtraction is unsigned, so pos must not be past the end of text; callers make sure of
  // that before they call.
  if (text.size() - pos < 4) return std::nullopt;
  char32_t v = 0;
  for (std::size_t i = 0; i < 4; ++i) {
    const int d = oslayer::text::hex_value(text[pos + i]);
    if (d < 0) return std::nullopt;
    // Each digit shifts the earlier ones up by four bits: "00e9" gives 0, 0, 0xE and then 0xE9.
    v = v << 4 | static_cast<char32_t>(d);
  }
  return v;
}

}  // namespace

std::string normalize_shell_path(std::string_view path) {
  constexpr std::string_view unc = "\\\\?\\UNC\\";
  constexpr std::string_view verbatim = "\\\\?\\";
  // The longer prefix has to be tested first, because the shorter one matches it too and would
  // leave "UNC\server\share". Here "\\?\UNC\server\share" becomes "\\server\share".
  if (path.starts_with(unc)) return "\\\\" + std::string(path.substr(unc.size()));
  if (path.starts_with(verbatim)) return std::string(path.substr(verbatim.size()));
  return std::string(path);
}

// Builds the form in which paths are compared: "C:/Work/" becomes "c:\work". Case is folded for
// ASCII letters alone, so other letters must match exactly.
std::string shell_path_key(std::string_view path) {
  std::string key = normalize_shell_path(path);
  for (char& c : key) {
    if (c == '/') c = '\\';
  }
  // Keys of up to three characters are left alone, which keeps the separator of "C:\".
  if (key.size() > 3) {
    while (!key.empty() && key.back() == '\\') key.pop_back();
  }
  // A bare "C:" gets its separator, so it shares one key with "C:\".
  if (key.size() == 2 && key[1] == ':') key.push_back('\\');
  for (char& c : key) c = oslayer::text::ascii_lower(c);
  return key;
}

// Both sides must already be shell_path_key results. The root "c:\work" covers itself and
// "c:\work\a" but not "c:\workshop", because a separator has to follow the root.
bool key_in_roots(std::string_view key, const std::vector<std::string>& roots) {
  for (const std::string& root : roots) {
    // A drive root such as "c:\" brings its own separator, so a plain prefix test is enough.
    if (!root.empty() && root.back() == '\\') {
      if (key.starts_with(root)) return true;
    } else if (key == root || (key.starts_with(root) && key.size() > root.size() && key[root.size()] == '\\')) {
      return true;
    }
  }
  return false;
}

// Reads the string that starts at pos and returns it decoded. On success pos ends up behind the
// closing quote; on failure it is left unchanged.
std::optional<std::string> read_json_string(std::string_view text, std::size_t& pos) {
  if (pos >= text.size() || text[pos] != '"') return std::nullopt;
  std::size_t i = pos + 1;
  std::string out;
  for (;;) {
    // Everything up to the next quote or backslash is copied in one piece, raw control characters
    // included.
    const std::size_t stop = text.find_first_of("\"\\", i);
    if (stop == std::string_view::npos) return std::nullopt;
    out.append(text.substr(i, stop - i));
    i = stop;
    if (text[i] == '"') {
      pos = i + 1;
      return out;
    }
    // A backslash: its escape.
    if (i + 1 >= text.size()) return std::nullopt;
    const char e = text[i + 1];
    i += 2;
    switch (e) {
      case 'b': out.push_back('\b'); break;
      case 'f': out.push_back('\f'); break;
      case 'n': out.push_back('\n'); break;
      case 'r': out.push_back('\r'); break;
      case 't': out.push_back('\t'); break;
      case 'u': {
        const auto v = hex4(text, i);
        if (!v) return std::nullopt;
        i += 4;
        char32_t cp = *v;
        if (cp >= 0xD800 && cp <= 0xDBFF) {
          // A pair only when a low-surrogate escape follows at once;
          // otherwise the high one alone is replaced and reading goes on
          // right after it.
          std::optional<char32_t> low;
          if (text.size() - i >= 2 && text[i] == '\\' && text[i + 1] == 'u') low = hex4(text, i + 2);
          if (low && *low >= 0xDC00 && *low <= 0xDFFF) {
            // Each surrogate carries ten bits: D83D and DE00 give 0x10000 + 0xF400 + 0x200 =
            // 0x1F600. The six characters of the second escape are then skipped as well.
            cp = 0x10000 + ((cp - 0xD800) << 10) + (*low - 0xDC00);
            i += 6;
          } else {
            cp = oslayer::utf8::kReplacement;
          }
        } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
          cp = oslayer::utf8::kReplacement;
        }
        oslayer::utf8::append(out, cp);
        break;
      }
      default: out.push_back(e); break;  // '"', '\\', '/' and any other character stand for themselves
    }
  }
}

// Moves pos past one value of whatever kind without keeping it. After false, pos may stand in the
// middle of the value, so the caller has to give up.
bool skip_json_value(std::string_view text, std::size_t& pos, int depth) {
  if (depth > kMaxDepth) return false;
  skip_space(text, pos);
  if (pos >= text.size()) return false;
  const char c = text[pos];
  if (c == '"') return read_json_string(text, pos).has_value();
  if (c == '[' || c == '{') {
    const char close = c == '[' ? ']' : '}';
    ++pos;
    skip_space(text, pos);
    if (pos < text.size() && text[pos] == close) {
      ++pos;
      return true;
    }
    for (;;) {
      if (c == '{') {
        skip_space(text, pos);
        if (!read_json_string(text, pos)) return false;
        skip_space(text, pos);
        if (pos >= text.size() || text[pos] != ':') return false;
        ++pos;
      }
      if (!skip_json_value(text, pos, depth + 1)) return false;
      skip_space(text, pos);
      if (pos >= text.size()) return false;
      if (text[pos] == close) {
        ++pos;
        return true;
      }
      if (text[pos] != ',') return false;
      ++pos;
      // A comma right before the closing bracket is accepted.
      skip_space(text, pos);
      if (pos < text.size() && text[pos] == close) {
        ++pos;
        return true;
      }
    }
  }
  // A scalar, unchecked: up to the next white space, ',', ']' or '}'.
  while (pos < text.size() && !is_json_space(text[pos]) && text[pos] != ',' && text[pos] != ']' && text[pos] != '}')
    ++pos;
  // A scalar of no characters passes too and leaves pos in place: in "[1,,2]" the array loop then
  // finds the second comma and goes on.
  return true;
}

// Walks the members of the outermost object until it meets "workspaces". The first member of that
// name settles the result, whether or not its value is an array, and nothing after it is read.
std::vector<std::string> parse_registry_roots(std::string_view text) {
  std::vector<std::string> roots;
  std::size_t pos = 0;
  skip_space(text, pos);
  if (pos >= text.size() || text[pos] != '{') return roots;
  ++pos;
  for (;;) {
    skip_space(text, pos);
    if (pos >= text.size() || text[pos] == '}') return roots;
    const auto name = read_json_string(text, pos);
    if (!name) return roots;
    skip_space(text, pos);
    if (pos >= text.size() || text[pos] != ':') return roots;
    ++pos;
    skip_space(text, pos);
    if (*name == "workspaces") {
      if (pos >= text.size() || text[pos] != '[') return roots;
      // Each turn steps over the '[' or the ',' before an element.
      for (;;) {
        ++pos;
        skip_space(text, pos);
        if (pos >= text.size()) return roots;
        if (text[pos] == '"') {
          const auto root = read_json_string(text, pos);
          if (!root) return roots;
          // Blank entries are dropped. An empty root would let key_in_roots accept each key that
          // starts with a backslash, as UNC paths do.
          if (!std::all_of(root->begin(), root->end(), is_json_space)) roots.push_back(shell_path_key(*root));
        } else if (text[pos] == ']') {
          return roots;
        } else if (!skip_json_value(text, pos, 1)) {
          return roots;
        }
        skip_space(text, pos);
        if (pos >= text.size() || text[pos] != ',') return roots;
      }
    }
    if (!skip_json_value(text, pos, 0)) return roots;
    skip_space(text, pos);
    if (pos >= text.size() || text[pos] != ',') return roots;
    ++pos;
  }
}

namespace {

// Shortest time between two looks at the registry file while its location stays the same.
constexpr std::chrono::seconds kRecheck{3};

// The error codes that mean the file (or a folder on its way) is not there.
bool is_not_found(const oslayer::IoError& e) {
  switch (e.os_code) {
    case 2:   // file not found
    case 3:   // path not found
    case 15:  // invalid drive
    case 53:  // network path not found
    case 67:  // network name not found
      return true;
    default:
      return false;
  }
}

// Treats a blank variable like an unset one, but hands back the value untrimmed.
std::optional<std::string> usable_variable(std::string_view name) {
  auto v = oslayer::env::unicode_variable(name);
  if (!v || oslayer::text::trim_unicode_space(*v).empty()) return std::nullopt;
  return v;
}

}  // namespace

std::filesystem::path registry_file_location() {
  if (auto dir = usable_variable("VESK_CONFIG_DIR")) return std::filesystem::path(*dir) / "mounted-workspaces.json";
  return oslayer::env::local_app_data() / "Vesk" / "mounted-workspaces.json";
}

// The root list starts out empty rather than null, so contains can dereference it even if no load
// ever succeeds.
WorkspaceDiscovery::WorkspaceDiscovery(MonotonicClock clock)
    : clock_(std::move(clock)), roots_(std::make_shared<const std::vector<std::string>>()) {}

// Runs with mutex_ held by contains. A missing file clears the roots, a file that cannot be
// examined, read or decoded keeps the old ones, and a good file replaces them.
void WorkspaceDiscovery::refresh(const std::filesystem::path& location) {
  const bool same_location = location_ == location;
  location_ = location;
  auto meta = oslayer::attributes::get_attributes(location);
  if (!meta) {
    if (is_not_found(meta.error())) {
      stamp_.reset();
      roots_ = std::make_shared<const std::vector<std::string>>();
      loaded_ = false;
    }
    return;  // otherwise the last known roots keep applying
  }
  const std::uint64_t stamp = oslayer::attributes::filetime_from_unix_ns(meta->mtime_ns);
  // The location counts as well as the time stamp, since two different files can carry the same
  // stamp.
  if (same_location && loaded_ && stamp_ == stamp) return;
  auto file = oslayer::file::File::open(location, oslayer::file::OpenMode::ReadOnly);
  if (!file) return;
  auto bytes = file->read_to_end();
  if (!bytes) return;
  const std::string_view text(reinterpret_cast<const char*>(bytes->data()), bytes->size());
  if (!oslayer::utf8::is_valid(text)) return;
  // A new list is made instead of changing the old one, which other threads may still be searching
  // through their own pointer.
  roots_ = std::make_shared<const std::vector<std::string>>(parse_registry_roots(text));
  // This stamp was taken before the read. If the file is rewritten in between with a later time,
  // the next check sees a difference and reads again.
  stamp_ = stamp;
  loaded_ = true;
}

bool WorkspaceDiscovery::contains(std::string_view path) {
  if (oslayer::text::trim_unicode_space(path).empty()) return false;
  const std::filesystem::path location = registry_file_location();
  Roots roots;
  bool loaded = false;
  {
    std::lock_guard lock(mutex_);
    const auto now = clock_();
    // A changed location forces a check at once, whatever the time of the last one.
    const bool fresh = location_ == location && last_check_ &&
                       std::chrono::duration_cast<std::chrono::seconds>(now - *last_check_) < kRecheck;
    if (!fresh) {
      // Set before the attempt, so a file that keeps failing is also tried no more than once per
      // interval.
      last_check_ = now;
      refresh(location);
    }
    roots = roots_;
    loaded = loaded_;
  }
  if (!loaded || roots->empty()) return false;
  return key_in_roots(shell_path_key(path), *roots);
}

// Shares one instance across the process, created on the first call, so all callers use the same
// loaded roots.
bool in_mounted_workspace(std::string_view path) {
  static WorkspaceDiscovery discovery;
  return discovery.contains(path);
}

}  // namespace vesk_shell_ext::discovery
