/*
 * Turns a tool's argument template into the argument list it is started with, and supplies the
 * temporary folder and side file names those arguments point to. Callers make the folder first,
 * build names inside it, put the paths in a ToolValues map and pass that map to
 * build_tool_command. An empty value means the argument does not apply, so it is dropped instead
 * of being passed as an empty string.
 */
#include "vesk-client/difftool/command.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include "oslayer/dirs.hpp"
#include "oslayer/env.hpp"
#include "oslayer/random.hpp"
#include "oslayer/utf8.hpp"

namespace vesk_client::difftool {

namespace {

void replace_all(std::string& text, std::string_view key, std::string_view value) {
  if (key.empty()) return;
  // The search resumes after the inserted value, so a value that contains its own key is not
  // expanded again and the loop ends.
  for (std::size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + value.size())) {
    text.replace(at, key.size(), value);
  }
}

bool contains(const std::vector<std::string>& items, std::string_view item) {
  return std::find(items.begin(), items.end(), item) != items.end();
}

}  // namespace

std::vector<std::string> build_tool_command(std::span<const std::string> template_args, const ToolValues& values,
                                            bool is_mirvex, bool structural) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < template_args.size(); ++i) {
    const std::string& item = template_args[i];
    // An option goes together with its empty value: "--x" followed by "$VESK_IPC" adds nothing
    // when that value is empty. A key the map lacks does not count as empty.
    if (item.starts_with("--") && i + 1 < template_args.size()) {
      if (auto next = values.find(template_args[i + 1]); next != values.end() && next->second.empty()) {
        ++i;
        continue;
      }
    }
    if (auto exact = values.find(item); exact != values.end()) {
      if (!exact->second.empty()) out.push_back(exact->second);
      continue;
    }
    std::string copy = item;
    for (const auto& [key, value] : values) replace_all(copy, key, value);
    if (!copy.empty()) out.push_back(std::move(copy));
  }
  if (!is_mirvex) return out;
  if (structural && !contains(out, "--ast")) out.insert(out.begin(), "--ast");
  constexpr std::array<std::pair<std::string_view, std::string_view>, 3> kLabels{{
      {"--label-left", "$LABEL_LEFT"},
      {"--label-right", "$LABEL_RIGHT"},
      {"--label-base", "$LABEL_BASE"},
  }};
  for (const auto& [option, key] : kLabels) {
    auto value = values.find(key);
    // A label option already given by the template keeps its own text.
    if (value == values.end() || value->second.empty() || contains(out, option)) continue;
    out.emplace_back(option);
    out.push_back(value->second);
  }
  return out;
}

// "src/a.txt" with label "r7" becomes "r7-a.txt", so the ending survives for tools that go by file
// type.
std::string tool_side_file_name(std::string_view repo_path, std::string_view label) {
  std::string_view last = repo_path;
  if (const auto cut = last.find_last_of("/\\"); cut != std::string_view::npos) last.remove_prefix(cut + 1);
  if (last.empty() || last == "." || last == ".." || !oslayer::utf8::is_valid(last)) last = "file.bin";
  std::string name;
  name.reserve(label.size() + 1 + last.size());
  name.append(label).append("-").append(last);
  return name;
}

vesk_core::CoreResult<std::filesystem::path> merge_temp_dir() {
  auto dir = oslayer::env::temp_dir() / kMergeTempDirName / oslayer::random::uuid_v4_simple();
  if (auto made = oslayer::dirs::create_dir_all(dir); !made) {
    return vesk_core::fail(vesk_core::error::CoreError::from_io(std::move(made).error()));
  }
  return dir;
}

}  // namespace vesk_client::difftool
