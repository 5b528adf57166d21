#include "oslayer/registry.hpp"

#include <atomic>
#include <cstring>
#include <map>
#include <set>
#include <mutex>

#include <fmt/format.h>

#include "oslayer/bytes.hpp"
#include "oslayer/clock.hpp"
#include "oslayer/dirs.hpp"
#include "oslayer/env.hpp"
#include "oslayer/events.hpp"
#include "oslayer/fault.hpp"
#include "oslayer/file.hpp"
#include "oslayer/lock.hpp"
#include "oslayer/utf16.hpp"
#include "oslayer/utf8.hpp"

namespace oslayer::registry {

struct KeyAccess {
  static Key make(Hive hive, std::string path) { return Key(hive, std::move(path)); }
};

namespace {

// Hive file, all integers unsigned 32-bit little-endian:
//
// | Size | Field                                                        |
// |------|--------------------------------------------------------------|
// | 8    | magic "VESKHIV1"                                             |
// | 4    | key count K                                                  |
// | ...  | K keys, in the order of their case-folded paths:             |
// |   4  |   path length P                                              |
// |   P  |   path: the parts joined by "\", case as created; "" = root  |
// |   4  |   value count V                                              |
// |  ... |   V values, in the order of their case-folded names:         |
// |   4  |     name length N                                            |
// |   N  |     name ("" = the default value)                            |
// |   4  |     type (reg_sz ...)                                        |
// |   4  |     data length D                                            |
// |   D  |     data                                                     |
//
// Nothing follows the last key. Every ancestor of a key is a key of its own.
constexpr std::string_view kMagic = "VESKHIV1";

struct Value {
  std::string name;
  std::uint32_t type = kRegNone;
  std::vector<std::uint8_t> data;
};

struct KeyNode {
  std::string path;
  std::map<std::string, Value> values;  // by folded name
};

// Keys by folded path; the root "" is always there.
using HiveData = std::map<std::string, KeyNode>;

std::string fold(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::string join(std::string_view a, std::string_view b) {
  if (a.empty()) return std::string(b);
  if (b.empty()) return std::string(a);
  return std::string(a) + "\\" + std::string(b);
}

// A relative key path is valid when it is empty or every part is non-empty
// UTF-8 text.
bool valid_subkey(std::string_view subkey) {
  if (subkey.empty()) return true;
  if (!utf8::is_valid(subkey)) return false;
  std::size_t start = 0;
  for (;;) {
    const auto sep = subkey.find('\\', start);
    const auto part = subkey.substr(start, sep == std::string_view::npos ? std::string_view::npos : sep - start);
    if (part.empty()) return false;
    if (sep == std::string_view::npos) return true;
    start = sep + 1;
  }
}

// Adds the key and its missing ancestors; true when something was added.
bool add_key(HiveData& hive, const std::string& path) {
  bool added = false;
  std::size_t pos = 0;
  for (;;) {
    const auto sep = path.find('\\', pos);
    const std::string prefix = path.substr(0, sep);
    auto [it, inserted] = hive.try_emplace(fold(prefix));
    if (inserted) {
      // An existing ancestor keeps its case; a new part takes the caller's.
      const auto parent = prefix.rfind('\\');
      const std::string parent_path =
          parent == std::string::npos ? std::string() : hive.at(fold(prefix.substr(0, parent))).path;
      it->second.path = join(parent_path, prefix.substr(parent == std::string::npos ? 0 : parent + 1));
      added = true;
    }
    if (sep == std::string::npos) return added;
    pos = sep + 1;
  }
}

HiveData empty_hive() {
  HiveData h;
  h.emplace("", KeyNode{});
  return h;
}

std::optional<std::filesystem::path>& root_setting() {
  static std::optional<std::filesystem::path> r;
  return r;
}
std::mutex& root_mutex() {
  static std::mutex m;
  return m;
}

std::optional<std::string> machine_guid() {
  const auto id = env::machine_id();
  if (!id || id->size() != 32) return std::nullopt;
  const std::string hex = fold(*id);
  if (hex.find_first_not_of("0123456789abcdef") != std::string::npos) return std::nullopt;
  return fmt::format("{}-{}-{}-{}-{}", hex.substr(0, 8), hex.substr(8, 4), hex.substr(12, 4), hex.substr(16, 4),
                     hex.substr(20));
}

HiveData initial_hive(Hive hive) {
  HiveData h = empty_hive();
  bool redirected;
  {
    std::lock_guard lock(root_mutex());
    redirected = root_setting().has_value();
  }
  if (hive == Hive::LocalMachine && !redirected) {
    if (auto guid = machine_guid()) {
      const std::string path = R"(SOFTWARE\Microsoft\Cryptography)";
      add_key(h, path);
      h.at(fold(path)).values["machineguid"] = Value{"MachineGuid", kRegSz, sz_data(*guid)};
    }
  }
  return h;
}

IoError corrupt(const std::filesystem::path& path, std::string_view why) {
  return IoError::with_text(IoErrorKind::InvalidData, fmt::format("corrupt registry hive {}: {}", path.string(), why));
}

class Reader {
 public:
  explicit Reader(std::span<const std::uint8_t> data) : data_(data) {}
  bool u32(std::uint32_t& v) {
    if (data_.size() - pos_ < 4) return false;
    v = bytes::load_le32(data_.data() + pos_);
    pos_ += 4;
    return true;
  }
  bool text(std::string& out) {
    std::uint32_t n;
    if (!u32(n) || data_.size() - pos_ < n) return false;
    out.assign(reinterpret_cast<const char*>(data_.data() + pos_), n);
    pos_ += n;
    return true;
  }
  bool blob(std::vector<std::uint8_t>& out) {
    std::uint32_t n;
    if (!u32(n) || data_.size() - pos_ < n) return false;
    out.assign(data_.begin() + static_cast<std::ptrdiff_t>(pos_), data_.begin() + static_cast<std::ptrdiff_t>(pos_ + n));
    pos_ += n;
    return true;
  }
  bool at_end() const { return pos_ == data_.size(); }
  void skip(std::size_t n) { pos_ += n; }

 private:
  std::span<const std::uint8_t> data_;
  std::size_t pos_ = 0;
};

IoResult<HiveData> parse(const std::filesystem::path& path, std::span<const std::uint8_t> data) {
  if (data.size() < kMagic.size() || std::memcmp(data.data(), kMagic.data(), kMagic.size()) != 0)
    return std::unexpected(corrupt(path, "bad magic"));
  Reader r(data);
  r.skip(kMagic.size());
  std::uint32_t key_count;
  if (!r.u32(key_count)) return std::unexpected(corrupt(path, "truncated"));
  HiveData hive = empty_hive();
  std::set<std::string> listed;
  for (std::uint32_t k = 0; k < key_count; ++k) {
    std::string key_path;
    std::uint32_t value_count;
    if (!r.text(key_path) || !r.u32(value_count)) return std::unexpected(corrupt(path, "truncated"));
    if (!valid_subkey(key_path)) return std::unexpected(corrupt(path, "bad key path"));
    if (!listed.insert(fold(key_path)).second) return std::unexpected(corrupt(path, "repeated key"));
    add_key(hive, key_path);
    KeyNode& node = hive.at(fold(key_path));
    node.path = key_path;
    for (std::uint32_t v = 0; v < value_count; ++v) {
      Value value;
      if (!r.text(value.name) || !r.u32(value.type) || !r.blob(value.data))
        return std::unexpected(corrupt(path, "truncated"));
      if (!utf8::is_valid(value.name)) return std::unexpected(corrupt(path, "bad value name"));
      if (!node.values.emplace(fold(value.name), std::move(value)).second)
        return std::unexpected(corrupt(path, "repeated value name"));
    }
  }
  if (!r.at_end()) return std::unexpected(corrupt(path, "data after the last key"));
  return hive;
}

void put_u32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  std::uint8_t b[4];
  bytes::store_le32(b, v);
  out.insert(out.end(), b, b + 4);
}

void put_bytes(std::vector<std::uint8_t>& out, std::span<const std::uint8_t> data) {
  put_u32(out, static_cast<std::uint32_t>(data.size()));
  out.insert(out.end(), data.begin(), data.end());
}

void put_text(std::vector<std::uint8_t>& out, std::string_view s) {
  put_bytes(out, {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()});
}

std::vector<std::uint8_t> serialize(const HiveData& hive) {
  std::vector<std::uint8_t> out(kMagic.begin(), kMagic.end());
  put_u32(out, static_cast<std::uint32_t>(hive.size()));
  for (const auto& [folded, node] : hive) {
    put_text(out, node.path);
    put_u32(out, static_cast<std::uint32_t>(node.values.size()));
    for (const auto& [name, value] : node.values) {
      put_text(out, value.name);
      put_u32(out, value.type);
      put_bytes(out, value.data);
    }
  }
  return out;
}

// The hive as stored; a missing file is the hive's initial content.
IoResult<HiveData> load(Hive hive) {
  const auto path = hive_path(hive);
  auto f = file::File::open(path, file::OpenMode::ReadOnly);
  if (!f) {
    if (f.error().kind == IoErrorKind::NotFound) return initial_hive(hive);
    return std::unexpected(f.error());
  }
  auto data = f->read_to_end();
  if (!data) return std::unexpected(data.error());
  return parse(path, *data);
}

Status status_from(const IoError& e) {
  if (e.os_code != 0) return e.os_code;
  switch (e.kind) {
    case IoErrorKind::TimedOut: return status::kTimeout;
    case IoErrorKind::InvalidData: return status::kBadDb;
    default: return status::kInternalError;
  }
}

IoResult<void> save(Hive hive, const HiveData& data) {
  static std::atomic<std::uint64_t> counter{0};
  const auto path = hive_path(hive);
  auto tmp = path;
  tmp += fmt::format(".tmp.{}.{}", env::process_id(), counter.fetch_add(1));
  file::TempFileGuard guard(tmp);
  {
    auto f = file::File::open(tmp, file::OpenMode::CreateAlways, 0600);
    if (!f) return std::unexpected(f.error());
    const auto bytes = serialize(data);
    if (auto r = f->write_all(bytes); !r) return r;
    if (auto r = f->sync_all(); !r) return r;
    if (auto r = f->close(); !r) return r;
  }
  if (auto r = file::move_replace(tmp, path); !r) return r;
  guard.disarm();
  return {};
}

// One locked read-modify-replace. `change` returns a status and says whether
// it changed anything; nothing is written unless it succeeded and did.
template <class Change>
Status mutate(Hive hive, Change&& change) {
  const auto path = hive_path(hive);
  if (auto r = dirs::create_dir_all(path.parent_path()); !r) return status_from(r.error());
  auto lock_path = path;
  lock_path += ".lock";
  auto held = lock::FileLock::acquire(lock_path, lock::LockKind::Exclusive, std::chrono::seconds(30));
  if (!held) return status_from(held.error());
  auto data = load(hive);
  if (!data && data.error().kind == IoErrorKind::InvalidData) {
    // Keep the damaged file for inspection; the hive starts anew.
    auto aside = path;
    aside += fmt::format(".corrupt.{}", clock::unix_now_secs());
    events::warn("oslayer::registry", "corrupt registry hive set aside",
                 {events::field("path", path.string()), events::field("error", data.error().text),
                  events::field("moved_to", aside.string())});
    if (auto r = file::move_replace(path, aside); !r) return status_from(r.error());
    data = initial_hive(hive);
  }
  if (!data) return status_from(data.error());
  bool changed = false;
  const Status st = change(*data, changed);
  if (st != status::kSuccess || !changed) return st;
  if (auto r = save(hive, *data); !r) return status_from(r.error());
  return status::kSuccess;
}

Status fault_status(fault::Op op, Hive hive, const std::string& path) {
  const auto d = fault::check(op, join(hive_name(hive), path));
  if (!d.error) return status::kSuccess;
  return d.error->os_code != 0 ? d.error->os_code : status::kInternalError;
}

// The data get_value returns: text types end with a zero unit.
std::vector<std::uint8_t> terminated(const Value& v) {
  std::vector<std::uint8_t> data = v.data;
  if (v.type == kRegSz || v.type == kRegExpandSz) {
    if (data.size() % 2 == 1) data.push_back(0);
    if (data.size() < 2 || data[data.size() - 1] != 0 || data[data.size() - 2] != 0) {
      data.push_back(0);
      data.push_back(0);
    }
  }
  return data;
}

Status copy_out(const Value& v, std::span<const std::uint8_t> data, std::uint32_t* type, std::uint8_t* buffer,
                std::uint32_t* size) {
  if (buffer != nullptr && size == nullptr) return status::kInvalidParameter;
  if (type != nullptr) *type = v.type;
  if (size == nullptr) return status::kSuccess;
  const auto needed = static_cast<std::uint32_t>(data.size());
  if (buffer == nullptr) {
    *size = needed;
    return status::kSuccess;
  }
  if (*size < needed) {
    *size = needed;
    return status::kMoreData;
  }
  if (!data.empty()) std::memcpy(buffer, data.data(), data.size());
  *size = needed;
  return status::kSuccess;
}

void quote(std::string& out, std::string_view s) {
  out.push_back('"');
  for (char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    if (c == '"' || c == '\\') {
      out.push_back('\\');
      out.push_back(ch);
    } else if (c < 0x20 || c == 0x7F) {
      fmt::format_to(std::back_inserter(out), "\\x{:02x}", c);
    } else {
      out.push_back(ch);
    }
  }
  out.push_back('"');
}

const char* type_name(std::uint32_t type) {
  switch (type) {
    case kRegNone: return "REG_NONE";
    case kRegSz: return "REG_SZ";
    case kRegExpandSz: return "REG_EXPAND_SZ";
    case kRegBinary: return "REG_BINARY";
    case kRegDword: return "REG_DWORD";
    default: return nullptr;
  }
}

}  // namespace

const char* hive_name(Hive hive) { return hive == Hive::CurrentUser ? "HKCU" : "HKLM"; }

Status create_key(const Key& parent, std::string_view subkey, Key& result) {
  if (!parent.is_open()) return status::kInvalidHandle;
  if (!valid_subkey(subkey)) return status::kInvalidParameter;
  const std::string full = join(parent.path(), subkey);
  if (const Status st = fault_status(fault::Op::RegistryCreateKey, parent.hive(), full); st != status::kSuccess)
    return st;
  std::string stored;
  const Status st = mutate(parent.hive(), [&](HiveData& hive, bool& changed) {
    if (!hive.contains(fold(parent.path()))) return status::kKeyDeleted;
    changed = add_key(hive, full);
    stored = hive.at(fold(full)).path;
    return status::kSuccess;
  });
  if (st == status::kSuccess) result = KeyAccess::make(parent.hive(), stored);
  return st;
}

Status open_key(const Key& parent, std::string_view subkey, Key& result) {
  if (!parent.is_open()) return status::kInvalidHandle;
  if (!valid_subkey(subkey)) return status::kInvalidParameter;
  auto hive = load(parent.hive());
  if (!hive) return status_from(hive.error());
  if (!hive->contains(fold(parent.path()))) return status::kKeyDeleted;
  auto it = hive->find(fold(join(parent.path(), subkey)));
  if (it == hive->end()) return status::kFileNotFound;
  result = KeyAccess::make(parent.hive(), it->second.path);
  return status::kSuccess;
}

Status set_value(const Key& key, std::string_view name, std::uint32_t type, std::span<const std::uint8_t> data) {
  if (!key.is_open()) return status::kInvalidHandle;
  if (!utf8::is_valid(name) || data.size() > UINT32_MAX) return status::kInvalidParameter;
  if (const Status st = fault_status(fault::Op::RegistrySetValue, key.hive(), key.path()); st != status::kSuccess)
    return st;
  return mutate(key.hive(), [&](HiveData& hive, bool& changed) {
    auto it = hive.find(fold(key.path()));
    if (it == hive.end()) return status::kKeyDeleted;
    auto& slot = it->second.values[fold(name)];
    // A value set again keeps the case of its first name, as keys do.
    if (slot.name.empty()) slot.name = std::string(name);
    slot.type = type;
    slot.data.assign(data.begin(), data.end());
    changed = true;
    return status::kSuccess;
  });
}

Status query_value(const Key& key, std::string_view name, std::uint32_t* type, std::uint8_t* data,
                   std::uint32_t* size) {
  if (!key.is_open()) return status::kInvalidHandle;
  auto hive = load(key.hive());
  if (!hive) return status_from(hive.error());
  auto it = hive->find(fold(key.path()));
  if (it == hive->end()) return status::kKeyDeleted;
  auto v = it->second.values.find(fold(name));
  if (v == it->second.values.end()) return status::kFileNotFound;
  return copy_out(v->second, v->second.data, type, data, size);
}

Status get_value(const Key& key, std::string_view subkey, std::string_view name, std::uint32_t flags,
                 std::uint32_t* type, std::uint8_t* data, std::uint32_t* size) {
  if (!key.is_open()) return status::kInvalidHandle;
  if (!valid_subkey(subkey) || (flags & kRrfRtAny) == 0) return status::kInvalidParameter;
  auto hive = load(key.hive());
  if (!hive) return status_from(hive.error());
  if (!hive->contains(fold(key.path()))) return status::kKeyDeleted;
  auto it = hive->find(fold(join(key.path(), subkey)));
  if (it == hive->end()) return status::kFileNotFound;
  auto v = it->second.values.find(fold(name));
  if (v == it->second.values.end()) return status::kFileNotFound;
  if (v->second.type >= 16 || (flags & (1u << v->second.type)) == 0) return status::kUnsupportedType;
  auto out = terminated(v->second);
  const auto injected = fault::check(fault::Op::RegistryGetValue, join(hive_name(key.hive()), join(key.path(), subkey)));
  if (injected.error) return injected.error->os_code != 0 ? injected.error->os_code : status::kInternalError;
  if (injected.max_bytes && out.size() > *injected.max_bytes) out.resize(*injected.max_bytes);
  return copy_out(v->second, out, type, data, size);
}

Status delete_tree(const Key& key, std::string_view subkey) {
  if (!key.is_open()) return status::kInvalidHandle;
  if (!valid_subkey(subkey)) return status::kInvalidParameter;
  const std::string target = fold(join(key.path(), subkey));
  return mutate(key.hive(), [&](HiveData& hive, bool& changed) {
    if (!hive.contains(fold(key.path()))) return status::kKeyDeleted;
    auto self = hive.find(target);
    if (self == hive.end()) return status::kFileNotFound;
    // Descendants share the prefix "{target}\", so they sit together in the map.
    const std::string prefix = target.empty() ? std::string() : target + "\\";
    auto first = target.empty() ? std::next(hive.begin()) : hive.lower_bound(prefix);
    auto last = first;
    while (last != hive.end() && last->first.starts_with(prefix)) ++last;
    changed = first != last || !subkey.empty() || !self->second.values.empty();
    hive.erase(first, last);
    if (subkey.empty()) {
      hive.at(target).values.clear();
    } else {
      hive.erase(target);
    }
    return status::kSuccess;
  });
}

Status close_key(Key& key) {
  if (!key.is_open()) return status::kInvalidHandle;
  key = Key();
  return status::kSuccess;
}

std::vector<std::uint8_t> sz_data(std::string_view text) {
  std::u16string units = utf16::to_units(text);
  units.push_back(0);
  std::vector<std::uint8_t> out(units.size() * 2);
  for (std::size_t i = 0; i < units.size(); ++i) bytes::store_le16(out.data() + 2 * i, units[i]);
  return out;
}

std::string sz_text(std::span<const std::uint8_t> data) {
  std::u16string units;
  for (std::size_t i = 0; i + 1 < data.size(); i += 2) {
    const auto u = static_cast<char16_t>(bytes::load_le16(data.data() + i));
    if (u == 0) break;
    units.push_back(u);
  }
  return utf16::from_units(units);
}

void set_root(std::optional<std::filesystem::path> root) {
  std::lock_guard lock(root_mutex());
  root_setting() = std::move(root);
}

std::filesystem::path root() {
  {
    std::lock_guard lock(root_mutex());
    if (root_setting()) return *root_setting();
  }
  return env::local_app_data() / "vesk-registry";
}

std::filesystem::path hive_path(Hive hive) { return root() / fmt::format("{}.hive", hive_name(hive)); }

IoResult<std::string> dump(Hive hive) {
  auto data = load(hive);
  if (!data) return std::unexpected(data.error());
  std::string out;
  for (const auto& [folded, node] : *data) {
    out += join(hive_name(hive), node.path);
    out += '\n';
    for (const auto& [vfolded, v] : node.values) {
      out += "  ";
      quote(out, v.name);
      const char* name = type_name(v.type);
      if (name != nullptr) {
        fmt::format_to(std::back_inserter(out), " = {}[{}] ", name, v.data.size());
      } else {
        fmt::format_to(std::back_inserter(out), " = type {}[{}] ", v.type, v.data.size());
      }
      if (v.type == kRegSz || v.type == kRegExpandSz) {
        quote(out, sz_text(v.data));
      } else if (v.type == kRegDword && v.data.size() == 4) {
        fmt::format_to(std::back_inserter(out), "0x{:08x}", bytes::load_le32(v.data.data()));
      } else {
        for (std::size_t i = 0; i < v.data.size(); ++i)
          fmt::format_to(std::back_inserter(out), "{}{:02x}", i == 0 ? "" : " ", v.data[i]);
      }
      out += '\n';
    }
  }
  return out;
}

}  // namespace oslayer::registry
