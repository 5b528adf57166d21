/*
 * Keeps named sections of key and value strings in memory and moves them to and from INI text.
 * Typed reads and writes pass through the plain string get and set, so set is the one place here
 * that records a change in dirty and revision. Saving runs from serialize into a temporary file
 * that then replaces the target; loading checks size and UTF-8 before the parser fills a fresh
 * store. The writer's escaping and the parser's unescaping must stay exact opposites, or stored
 * text changes on a round trip.
 */
#include "welmo-core/ui_memory.hpp"

#include <atomic>
#include <charconv>
#include <cmath>
#include <string>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "oslayer/dirs.hpp"
#include "oslayer/env.hpp"
#include "oslayer/file.hpp"
#include "oslayer/text.hpp"
#include "oslayer/utf8.hpp"
#include "welmo-core/stack_text.hpp"

namespace welmo_core::ui_memory {
namespace {

using oslayer::IoError;
using oslayer::IoErrorKind;
using oslayer::text::trim_unicode_space;

// Shared by all saves in the process, so two stores saving at once get different temp names.
// Relaxed order is enough because only the distinct number matters, not the order of other memory.
std::atomic<std::uint64_t> g_save_counter{0};

// Escaping and unescaping both ask this test, so a character added here is handled in both
// directions.
bool is_key_special(char c) { return c == '#' || c == ';' || c == '=' || c == '[' || c == ']'; }

// Appends to out. Line breaks are escaped in keys and values alike because the parser works line
// by line. The structural characters matter only in keys and section names: the key "a=b" becomes
// "a\=b", while a value "a=b" stays as it is.
void escape_into(std::string& out, std::string_view s, bool key_rules) {
  for (const char c : s) {
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (key_rules && is_key_special(c)) {
      out += '\\';
      out += c;
    } else {
      out += c;
    }
  }
}

// Undoes escape_into when given the same key_rules. Unknown pairs such as "\q" are kept whole, and
// so is a lone backslash at the end, so hand-edited text loses nothing.
std::string unescape(std::string_view s, bool key_rules) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (c != '\\' || i + 1 == s.size()) {
      out += c;
      continue;
    }
    const char n = s[i + 1];
    if (n == '\\' || (key_rules && is_key_special(n))) {
      out += n;
    } else if (n == 'n') {
      out += '\n';
    } else if (n == 'r') {
      out += '\r';
    } else {
      out += c;
      out += n;
    }
    // Steps over the second half of the pair, so an escaped backslash followed by 'n' gives a
    // backslash and an 'n', not a line break.
    ++i;
  }
  return out;
}

// Accepts the text only if the number uses all of it, so "1.5px" gives nullopt. The leading plus
// is dropped first because from_chars does not accept one.
std::optional<float> parse_f32(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  float v = 0.0f;
  const auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), v, std::chars_format::general);
  if (ec != std::errc{} || ptr != s.data() + s.size()) return std::nullopt;
  return v;
}

// Writes key or value text, escaped only when its test asks for it.
void write_entry_text(std::string& out, std::string_view s, bool key_rules) {
  if (key_rules ? stack_text::key_needs_escape(s) : stack_text::value_needs_escape(s)) {
    escape_into(out, s, key_rules);
  } else {
    out += s;
  }
}

IoError invalid_data(std::string text) { return IoError::with_text(IoErrorKind::InvalidData, std::move(text)); }

}  // namespace

// Looks up with find, so asking for a missing entry creates neither section nor key. A stored
// empty value comes back as an empty string, not as nullopt.
std::optional<std::string> MemoryStore::get(std::string_view section, std::string_view key) const {
  const auto s = sections.find(std::string(section));
  if (s == sections.end()) return std::nullopt;
  const auto k = s->second.find(std::string(key));
  if (k == s->second.end()) return std::nullopt;
  return k->second;
}

// An empty key is ignored, which matches the parser: it drops lines whose key is empty, so such an
// entry could not be loaded again.
void MemoryStore::set(std::string_view section, std::string_view key, std::string_view value) {
  if (key.empty()) return;
  auto& entries = sections[std::string(section)];
  auto [it, added] = entries.try_emplace(std::string(key));
  // A new entry starts out as an empty string, so the added flag is what makes setting a new key
  // to "" count as a change.
  if (!added && it->second == value) return;
  it->second.assign(value);
  dirty = true;
  ++revision;
}

// Takes 1 and 0 or the listed words in any ASCII case, with space around them. Other text gives
// nullopt rather than false, so a caller can tell it from a stored no.
std::optional<bool> MemoryStore::get_bool(std::string_view section, std::string_view key) const {
  const auto v = get(section, key);
  if (!v) return std::nullopt;
  const std::string_view t = trim_unicode_space(*v);
  if (t == "1") return true;
  if (t == "0") return false;
  for (const std::string_view yes : {"on", "yes", "true"})
    if (stack_text::eq_ignore_ascii_case(t, yes)) return true;
  for (const std::string_view no : {"no", "off", "false"})
    if (stack_text::eq_ignore_ascii_case(t, no)) return false;
  return std::nullopt;
}

void MemoryStore::set_bool(std::string_view section, std::string_view key, bool value) {
  set(section, key, value ? "true" : "false");
}

std::optional<std::array<float, 4>> MemoryStore::get_rect(std::string_view section,
                                                          std::string_view key) const {
  const auto v = get(section, key);
  if (!v) return std::nullopt;
  std::array<float, 4> out{};
  std::string_view rest = *v;
  for (std::size_t i = 0; i < 4; ++i) {
    const std::size_t comma = rest.find(',');
    // A comma must follow the first three numbers and must not follow the fourth. "1,2,3" fails at
    // the third part and "1,2,3,4,5" at the fourth.
    if ((comma == std::string_view::npos) != (i == 3)) return std::nullopt;
    const auto part = parse_f32(trim_unicode_space(rest.substr(0, comma)));
    if (!part) return std::nullopt;
    out[i] = *part;
    if (comma != std::string_view::npos) rest.remove_prefix(comma + 1);
  }
  return out;
}

// One non-finite side rejects the whole rectangle and leaves the stored value, dirty and revision
// untouched.
void MemoryStore::set_rect(std::string_view section, std::string_view key, std::array<float, 4> rect) {
  for (const float f : rect)
    if (!std::isfinite(f)) return;
  std::array<stack_text::StackText, 4> parts;
  std::array<std::string_view, 4> texts;
  for (std::size_t i = 0; i < 4; ++i) {
    parts[i] = stack_text::format_f32(rect[i]);
    texts[i] = parts[i].view();
  }
  // Into the fixed buffer first; only a text past its 128 bytes (values with
  // many integer digits) takes a growable string.
  stack_text::StackText fixed;
  bool fits = true;
  // Stops at the first write that does not fit. The partly filled buffer is then dropped and the
  // text is built again from the first number.
  for (std::size_t i = 0; i < 4 && fits; ++i) fits = (i == 0 || fixed.write_char(',')) && fixed.write_str(texts[i]);
  if (fits) {
    set(section, key, fixed.view());
    return;
  }
  std::string grown;
  for (std::size_t i = 0; i < 4; ++i) {
    if (i > 0) grown += ',';
    grown += texts[i];
  }
  set(section, key, grown);
}

std::string MemoryStore::serialize() const {
  std::string out;
  auto write_entries = [&out](const std::map<std::string, std::string>& entries) {
    for (const auto& [k, v] : entries) {
      write_entry_text(out, k, true);
      out += '=';
      write_entry_text(out, v, false);
      out += '\n';
    }
  };
  // Entries of the unnamed section go first and without a header, because the parser starts in
  // that section until it meets one.
  if (const auto root = sections.find(std::string()); root != sections.end()) write_entries(root->second);
  for (const auto& [name, entries] : sections) {
    // A section without entries is left out, so it does not come back after a save and load.
    if (name.empty() || entries.empty()) continue;
    if (!out.empty()) out += '\n';
    out += '[';
    write_entry_text(out, name, true);
    out += "]\n";
    write_entries(entries);
  }
  return out;
}

// Touches the target only in the last step, so a failure before that leaves the old file in place.
// It does not reset dirty.
oslayer::IoResult<void> MemoryStore::save(const std::filesystem::path& path) const {
  const std::string text = serialize();
  // The loader applies the same limit, so an oversized store is refused here, before a directory
  // or file is created.
  if (text.size() > kMaxIniBytes)
    return std::unexpected(
        IoError::with_text(IoErrorKind::InvalidInput, "Serialized INI exceeds MAX_INI_BYTES"));
  const std::filesystem::path parent = path.parent_path();
  if (!parent.empty())
    if (auto made = oslayer::dirs::create_dir_all(parent); !made) return std::unexpected(made.error());

  const std::uint64_t n = g_save_counter.fetch_add(1, std::memory_order_relaxed);
  const std::filesystem::path temp = detail::temp_path_for(path, oslayer::env::process_id(), n);
  // The result of the removal is dropped on purpose, so the caller sees the error that stopped the
  // save.
  auto discard = [&temp](IoError e) -> oslayer::IoResult<void> {
    (void)oslayer::file::remove_file(temp);
    return std::unexpected(std::move(e));
  };
  {
    auto file = oslayer::file::File::open(temp, oslayer::file::OpenMode::CreateAlways);
    if (!file) return discard(file.error());
    const auto* data = reinterpret_cast<const std::uint8_t*>(text.data());
    if (auto w = file->write_all({data, text.size()}); !w) return discard(w.error());
    // Syncing comes before the move; otherwise a power loss could leave the target name on data
    // that never reached the disk.
    if (auto s = file->sync_all(); !s) return discard(s.error());
    if (auto c = file->close(); !c) return discard(c.error());
  }
  if (auto r = oslayer::file::move_replace(temp, path); !r) return discard(r.error());
  return {};
}

// Fails only on too many bytes or too many entries; a line that is neither header nor entry is
// skipped. Entries go straight into the map, so loading does not touch dirty or revision.
oslayer::IoResult<MemoryStore> parse_store_ini(std::string_view text) {
  if (text.size() > kMaxIniBytes) return std::unexpected(invalid_data("INI payload exceeds MAX_INI_BYTES"));
  MemoryStore store;
  std::string section;
  std::uint64_t entries = 0;
  std::size_t pos = 0;
  // The bound includes the end so that empty text and a final line break get one last empty line.
  // For "a=1\n" the second pass starts at 4, finds no line break and leaves the loop.
  while (pos <= text.size()) {
    std::size_t lf = text.find('\n', pos);
    const bool last = lf == std::string_view::npos;
    if (last) lf = text.size();
    std::string_view line = text.substr(pos, lf - pos);
    if (!last && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    pos = lf + 1;
    line = trim_unicode_space(line);
    if (line.empty() || line.front() == ';' || line.front() == '#') {
      if (last) break;
      continue;
    }
    // A key that begins with '[' is written as "\[", so it does not look like a header here. A
    // lone "[" is too short and falls through to the entry branch.
    if (line.size() > 1 && line.front() == '[' && line.back() == ']') {
      section = unescape(trim_unicode_space(line.substr(1, line.size() - 2)), true);
    } else {
      std::size_t eq = std::string_view::npos;
      // Finds the first '=' that is not escaped by stepping over backslash pairs. In "a\=b=c" the
      // '=' at index 2 is skipped and the one at 4 splits the line into "a=b" and "c".
      for (std::size_t i = 0; i < line.size(); ++i) {
        if (line[i] == '\\') {
          ++i;
        } else if (line[i] == '=') {
          eq = i;
          break;
        }
      }
      if (eq != std::string_view::npos) {
        std::string key = unescape(trim_unicode_space(line.substr(0, eq)), true);
        if (!key.empty()) {
          // Counts accepted lines, not distinct keys, so repeats of one key use up the limit too.
          if (entries >= kMaxIniEntries)
            return std::unexpected(invalid_data("INI payload exceeds MAX_INI_ENTRIES"));
          ++entries;
          // The section comes into being with its first entry, and a repeated key takes the last
          // value.
          store.sections[section][std::move(key)] = unescape(trim_unicode_space(line.substr(eq + 1)), false);
        }
      }
    }
    if (last) break;
  }
  return store;
}

oslayer::IoResult<MemoryStore> read_store_ini(const std::filesystem::path& path) {
  auto file = oslayer::file::File::open(path, oslayer::file::OpenMode::ReadOnly);
  if (!file) return std::unexpected(file.error());
  auto size = file->size();
  if (!size) return std::unexpected(size.error());
  if (*size > kMaxIniBytes) return std::unexpected(invalid_data("INI file exceeds MAX_INI_BYTES"));
  // Read one byte past the limit to notice a file that grew meanwhile.
  std::vector<std::uint8_t> bytes(kMaxIniBytes + 1);
  std::size_t got = 0;
  while (got < bytes.size()) {
    // A read may return fewer bytes than asked for, so the loop goes on until it gets zero or the
    // buffer is full.
    auto n = file->read(std::span(bytes).subspan(got));
    if (!n) return std::unexpected(n.error());
    if (*n == 0) break;
    got += *n;
  }
  if (got > kMaxIniBytes) return std::unexpected(invalid_data("INI file exceeds MAX_INI_BYTES"));
  const std::string_view text(reinterpret_cast<const char*>(bytes.data()), got);
  // parse_store_ini makes no such check itself, so it has to happen before the call.
  if (!oslayer::utf8::is_valid(text)) return std::unexpected(invalid_data("INI file is not valid UTF-8"));
  auto store = parse_store_ini(text);
  if (!store) return std::unexpected(invalid_data(store.error().text));
  return store;
}

namespace detail {

// Stays in the target's directory so the final move does not cross file systems. Target "ui.ini"
// with pid 12 and n 3 gives ".ui.ini.tmp.12.3". A fixed name steps in when the target has no file
// name or one that is not UTF-8.
std::filesystem::path temp_path_for(const std::filesystem::path& target, std::uint32_t pid,
                                    std::uint64_t n) {
  std::string name = target.filename().string();
  if (name.empty() || !oslayer::utf8::is_valid(name)) name = "welmo_store.ini";
  const std::string temp_name = fmt::format(".{}.tmp.{}.{}", name, pid, n);
  const std::filesystem::path parent = target.parent_path();
  return parent.empty() ? std::filesystem::path(temp_name) : parent / temp_name;
}

// Shows the number the next save will take without using it up.
std::uint64_t peek_save_counter() { return g_save_counter.load(std::memory_order_relaxed); }

}  // namespace detail
}  // namespace welmo_core::ui_memory
