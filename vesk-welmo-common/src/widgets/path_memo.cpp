#include "vesk-welmo-common/widgets/path_memo.hpp"

#include <filesystem>
#include <string>
#include <unordered_map>

#include "oslayer/file.hpp"

namespace vesk_welmo_common::widgets {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kMaxEntries = 63;
constexpr std::chrono::seconds::rep kFreshSeconds = 1;

struct Answer {
  Clock::time_point checked_at;
  bool exists = false;
};

thread_local std::unordered_map<std::string, Answer> path_memo;

// The spelling every equal path shares: lexically normal, without a
// trailing separator.
std::string memo_key(std::string_view path) {
  std::filesystem::path p = std::filesystem::path(path).lexically_normal();
  if (!p.has_filename() && p.has_relative_path()) p = p.parent_path();
  return p.native();
}

// Whole seconds since `then`, never negative.
std::chrono::seconds::rep age(Clock::time_point then, Clock::time_point now) {
  return now > then ? std::chrono::duration_cast<std::chrono::seconds>(now - then).count() : 0;
}

}  // namespace

bool path_exists_cached(std::string_view path, Clock::time_point now) {
  std::string key = memo_key(path);
  if (const auto hit = path_memo.find(key); hit != path_memo.end() && age(hit->second.checked_at, now) <= kFreshSeconds)
    return hit->second.exists;
  if (path_memo.size() > kMaxEntries) {
    std::erase_if(path_memo, [&](const auto& entry) { return age(entry.second.checked_at, now) > kFreshSeconds; });
    if (path_memo.size() > kMaxEntries) path_memo.clear();
  }
  const auto status = oslayer::file::status(std::filesystem::path(path));
  const bool exists = status && status->exists();
  path_memo.insert_or_assign(std::move(key), Answer{now, exists});
  return exists;
}

}  // namespace vesk_welmo_common::widgets
