#pragma once
// What an action hands to the bridge, described: the task's name and copies
// of the inputs it was given, as texts. ClientApp::submit starts the task,
// or, while a recorder is installed (the tests' recording bridge), passes
// the description to it and starts nothing.
//
//   submit({"task_commit", {{"root", root}, {"title", title}}, TaskCount::Writes},
//          [&] { ui::submit_counted(bridge, writes_in_flight, ui::task_commit(...)); });

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vesk_client_ui::app {

// How the task is started: spawned as it is, counted as a read or a write
// (submit_counted), or detached (it sends its own events).
enum class TaskCount : std::uint8_t { None, Reads, Writes, Detached };

struct TaskRecord {
  std::string name;
  // (input, value) pairs in the order the task takes them; an absent
  // optional input is left out.
  std::vector<std::pair<std::string, std::string>> args;
  TaskCount count = TaskCount::None;

  // The value of the named input; none when it was not given.
  [[nodiscard]] std::optional<std::string_view> arg(std::string_view key) const {
    for (const auto& [k, v] : args)
      if (k == key) return std::string_view(v);
    return std::nullopt;
  }
  friend bool operator==(const TaskRecord&, const TaskRecord&) = default;
};

// Receives each submitted task's description instead of the task running.
using TaskRecorder = std::function<void(TaskRecord)>;

}  // namespace vesk_client_ui::app
