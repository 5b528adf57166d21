#pragma once
// A conflicted file resolved in the external three-way merge tool: the base,
// local and remote inputs are prepared, the tool is started with the working
// file as its output and awaited, and its result is either accepted (the
// conflict is cleared, the file becomes "modified", the operation log records
// "vesk resolve {path} --tool={name}") or the conflict is kept with a reason.
//
// A tool that knows this client reports its outcome on a notification pipe
// whose name it gets in $VESK_IPC: one VeskIpcNotification, as a JSON object
// or a four-element array.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <asio/any_io_executor.hpp>

#include "vesk-client/records/notification.hpp"
#include "vesk-client/runtime/runtime.hpp"
#include "vesk-client/transport/connection.hpp"
#include "vesk-core/error.hpp"

namespace vesk_client::difftool {

inline constexpr std::string_view kMergePipePrefix = "vesk-mirvex-merge-";
inline constexpr std::string_view kMergeResolvedMessage = "Conflict resolved cleanly.";
inline constexpr std::string_view kResidualMarkersMessage =
    "Output file still contains residual conflict markers (<<<<<<< / ======= / >>>>>>>); conflict preserved.";
// How long a tool that has notified may take to end before the run goes on
// without it (it is left running).
inline constexpr std::chrono::milliseconds kNotificationGrace{400};

struct MergeToolOutcome {
  std::string path;  // the workspace-relative path
  std::string tool;  // the settings' name
  std::string message;
  std::int32_t exit_code = 0;  // effective: a counted notification decides it
  bool resolved = false;
  bool cancelled = false;  // not accepted, with effective exit code 1
  bool notified = false;
};

struct MergeToolOptions {
  std::chrono::milliseconds notification_grace = kNotificationGrace;
  transport::Transport* transport = nullptr;  // the process's when null
};

// The receiving end of a notification pipe. Dropping it stops the pipe's
// task and closes the pipe; a notification sent later is discarded.
class NotificationReceiver {
 public:
  struct State;
  explicit NotificationReceiver(std::shared_ptr<State> state) : state_(std::move(state)) {}
  NotificationReceiver(NotificationReceiver&&) noexcept = default;
  NotificationReceiver& operator=(NotificationReceiver&&) noexcept = default;
  ~NotificationReceiver();

  // The notification; nullopt when the pipe task ended without one.
  runtime::Task<std::optional<records::VeskIpcNotification>> receive();
  // A notification already delivered, without waiting.
  std::optional<records::VeskIpcNotification> try_receive();

 private:
  std::shared_ptr<State> state_;
};

// "vesk-mirvex-merge-" and 32 fresh hex digits.
std::string make_merge_pipe_name();

// Creates the first instance of the pipe and a task on `ex` that serves one
// client: its bytes until it closes, valid UTF-8, trimmed, one notification.
// Nothing when the pipe cannot be created.
std::optional<NotificationReceiver> tool_notification_pipe(const asio::any_io_executor& ex, std::string_view name);

// `file` is the conflicted file's local path. Errors: settings and
// executable, workspace store and paths, NotFound when there are neither
// conflict side files nor "{file}.theirs", base content (including a server
// read that failed: no merge runs against a base that silently went empty),
// side files, the launch (Network "Failed launching merge tool `{}`: {}"),
// the wait, reading the result, and recording the resolution.
[[nodiscard]] runtime::Task<vesk_core::CoreResult<MergeToolOutcome>> launch_merge_tool(
    std::filesystem::path root, std::filesystem::path file, MergeToolOptions options = {});

}  // namespace vesk_client::difftool
