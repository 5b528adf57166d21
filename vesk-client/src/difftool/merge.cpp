/*
 * Runs an external merge tool on a conflicted file and marks the conflict resolved once the merged
 * file passes its checks. launch_merge_tool picks the inputs, opens a named pipe, starts the tool
 * and waits for a pipe notification or the process exit, whichever comes first. A background task
 * serves the pipe and shares State with the NotificationReceiver: one channel carries the
 * notification out, the other tells the task to stop. The conflict's side files and the tracked
 * state stay as they are until the merged file has been read back free of conflict markers.
 */
#include "vesk-client/difftool/merge.hpp"

#include <utility>
#include <variant>
#include <vector>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/experimental/concurrent_channel.hpp>
#include <asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "oslayer/dirs.hpp"
#include "oslayer/file.hpp"
#include "oslayer/pipe.hpp"
#include "oslayer/process.hpp"
#include "oslayer/random.hpp"
#include "oslayer/text.hpp"
#include "oslayer/utf8.hpp"
#include "vesk-client/difftool/base_content.hpp"
#include "vesk-client/difftool/command.hpp"
#include "vesk-client/difftool/settings.hpp"
#include "vesk-client/workspace/conflicts.hpp"
#include "vesk-client/workspace/db.hpp"
#include "vesk-client/workspace/file_hash.hpp"
#include "vesk-client/workspace/files.hpp"
#include "vesk-client/workspace/paths.hpp"
#include "vesk-client/workspace/store.hpp"
#include "vesk-client/workspace/tracked_record.hpp"
#include "vesk-oplog/oplog.hpp"

namespace vesk_client::difftool {

using records::VeskIpcNotification;
using vesk_core::CoreResult;
using vesk_core::error::CoreError;
namespace fs = std::filesystem;

// Held by both the receiver and the pipe task, so either may end first. The capacity of one lets
// the task leave its notification when nobody is waiting yet, which is what try_receive relies on.
struct NotificationReceiver::State {
  explicit State(const asio::any_io_executor& ex) : notify(ex, 1), stop(ex, 1) {}
  asio::experimental::concurrent_channel<void(asio::error_code, VeskIpcNotification)> notify;
  // Closed when the receiver goes: ends the pipe task.
  asio::experimental::concurrent_channel<void(asio::error_code, bool)> stop;
};

namespace {

using namespace asio::experimental::awaitable_operators;
// Channel errors come back as values, so a closed channel is an ordinary result and not an
// exception.
constexpr auto kAsTuple = asio::experimental::as_tuple(asio::use_awaitable);

// A notification is a few hundred bytes; a client sending more than this is
// not a merge tool.
constexpr std::size_t kMaxNotificationBytes = 1 << 20;

// The first client's bytes up to its close; nothing on a failed accept or read.
runtime::Task<std::optional<std::vector<std::uint8_t>>> read_one_client(oslayer::pipe::Listener& listener) {
  auto stream = co_await listener.accept();
  if (!stream) co_return std::nullopt;
  std::vector<std::uint8_t> bytes;
  std::vector<std::uint8_t> buf(64 * 1024);
  for (;;) {
    auto n = co_await stream->read_some(buf);
    if (!n) co_return std::nullopt;
    if (*n == 0) break;
    // Tested before the append, so the collected bytes never pass the limit: a total of exactly
    // 1048576 is accepted, one more drops the whole message.
    if (bytes.size() + *n > kMaxNotificationBytes) co_return std::nullopt;
    bytes.insert(bytes.end(), buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(*n));
  }
  co_return bytes;
}

std::optional<VeskIpcNotification> parse_notification(const std::vector<std::uint8_t>& bytes) {
  const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  // The raw bytes are checked before they are trimmed and parsed as text; white space around the
  // JSON is allowed.
  if (!oslayer::utf8::is_valid(text)) return std::nullopt;
  const auto trimmed = oslayer::text::trim_unicode_space(text);
  auto parsed = VeskIpcNotification::deserialize_json(
      std::span(reinterpret_cast<const std::uint8_t*>(trimmed.data()), trimmed.size()));
  if (!parsed) return std::nullopt;
  return std::move(*parsed);
}

runtime::Task<void> serve_pipe(std::shared_ptr<NotificationReceiver::State> state, oslayer::pipe::Listener listener) {
  // The side that ends first cancels the other. Index 0 holds the client's bytes, while index 1
  // means the receiver went away and nobody wants them.
  auto raced = co_await (read_one_client(listener) || state->stop.async_receive(kAsTuple));
  // One client is served per run, so the pipe closes before its message is even parsed.
  listener.close();
  if (auto* bytes = std::get_if<0>(&raced); bytes && *bytes) {
    if (auto notification = parse_notification(**bytes)) {
      (void)state->notify.try_send(asio::error_code{}, std::move(*notification));
      co_return;
    }
  }
  // Reached when no usable notification came. Closing wakes a waiting receive() with nothing, and
  // wait_for_tool then falls back to the exit code; without it that wait would last until the
  // process ended.
  state->notify.close();
}

struct WaitResult {
  std::int32_t exit_code = 0;
  bool notified = false;
};

// Settles on one result from two sources. A notification outranks the process exit code, and
// without a pipe, or with a pipe that closed without a message, the exit code decides alone.
runtime::Task<CoreResult<WaitResult>> wait_for_tool(oslayer::process::Child& child,
                                                    std::optional<NotificationReceiver>& receiver,
                                                    std::chrono::milliseconds grace) {
  using Fail = std::unexpected<CoreError>;
  if (!receiver) {
    auto code = co_await child.async_wait();
    if (!code) co_return Fail(CoreError::from_io(std::move(code).error()));
    co_return WaitResult{*code, false};
  }
  // If the notification wins, the wait on the child is cancelled but the child itself keeps
  // running, which is why async_wait is called again below.
  auto first = co_await (receiver->receive() || child.async_wait());
  if (auto* received = std::get_if<0>(&first)) {
    if (*received) {
      // The tool may stay open after it reported; it gets a moment to end and
      // is then left running.
      (void)co_await (child.async_wait() || runtime::sleep_for(grace));
      const auto& n = **received;
      // A resolved notification counts as exit code 0 whatever code it carries: resolved with code
      // 3 gives 0, unresolved with code 1 gives 1.
      co_return WaitResult{n.resolved ? 0 : n.exit_code, true};
    }
    // The pipe gave up without a message, so the tool is waited for with no time limit.
    auto code = co_await child.async_wait();
    if (!code) co_return Fail(CoreError::from_io(std::move(code).error()));
    co_return WaitResult{*code, false};
  }
  auto& code = std::get<1>(first);
  if (!code) co_return Fail(CoreError::from_io(std::move(code).error()));
  WaitResult result{*code, false};
  // The process may exit just after it reported, and the exit can win the race. A resolved
  // notification already in the channel then overrides the code: exit 1 becomes 0 and notified. An
  // unresolved one changes nothing here.
  if (auto late = receiver->try_receive(); late && late->resolved) result = WaitResult{0, true};
  co_return result;
}

CoreResult<void> write_side_file(const fs::path& path, std::span<const std::uint8_t> bytes) {
  auto file = oslayer::file::File::open(path, oslayer::file::OpenMode::CreateAlways);
  if (!file) return vesk_core::fail(CoreError::from_io(std::move(file).error()));
  if (auto written = file->write_all(bytes); !written) return vesk_core::fail(CoreError::from_io(std::move(written).error()));
  return {};
}

// A file that cannot be opened or read counts as empty, so the caller cannot tell the two apart.
// The final merge result is therefore not read through this function.
std::vector<std::uint8_t> read_or_empty(const fs::path& path) {
  auto file = oslayer::file::File::open(path, oslayer::file::OpenMode::ReadOnly);
  if (!file) return {};
  auto bytes = file->read_to_end();
  return bytes ? std::move(*bytes) : std::vector<std::uint8_t>{};
}

// Removes the run's temporary folder whichever way the run ends.
struct TempDirGuard {
  // Stays empty when the inputs come from the conflict's own side files, so those are not deleted
  // with the run.
  std::optional<fs::path> dir;
  void remove() {
    if (dir) (void)oslayer::dirs::remove_all(*dir);
    // Makes a second call do nothing, as when the destructor runs after an explicit remove().
    dir.reset();
  }
  ~TempDirGuard() { remove(); }
};

bool is_regular(const fs::path& path) {
  const auto st = oslayer::file::status(path);
  return st && st->is_regular();
}

}  // namespace

// Closing the stop channel ends the race in serve_pipe, which then closes the listener. Without
// it, a pipe no client ever opens would keep its task waiting.
NotificationReceiver::~NotificationReceiver() {
  if (state_) state_->stop.close();
}

// Gives nothing once the pipe task has closed the channel, or when the wait is cancelled.
runtime::Task<std::optional<VeskIpcNotification>> NotificationReceiver::receive() {
  auto [ec, notification] = co_await state_->notify.async_receive(kAsTuple);
  if (ec) co_return std::nullopt;
  co_return std::move(notification);
}

// Does not wait: the handler runs within this call if a notification is ready, and otherwise the
// result stays empty.
std::optional<VeskIpcNotification> NotificationReceiver::try_receive() {
  std::optional<VeskIpcNotification> out;
  (void)state_->notify.try_receive([&](asio::error_code ec, VeskIpcNotification n) {
    if (!ec) out = std::move(n);
  });
  return out;
}

// The random part gives each run its own pipe, so merges running side by side do not receive each
// other's notifications.
std::string make_merge_pipe_name() { return std::string(kMergePipePrefix) + oslayer::random::uuid_v4_simple(); }

// A pipe that cannot be created is no error: the caller gets nothing and the merge goes on by exit
// code. The task is detached and keeps State alive through its own shared pointer.
std::optional<NotificationReceiver> tool_notification_pipe(const asio::any_io_executor& ex, std::string_view name) {
  auto listener = oslayer::pipe::Listener::create(ex, name);
  if (!listener) return std::nullopt;
  auto state = std::make_shared<NotificationReceiver::State>(ex);
  asio::co_spawn(ex, serve_pipe(state, std::move(*listener)), asio::detached);
  return NotificationReceiver(std::move(state));
}

// An error is returned when the run itself could not be carried out. A tool closed without saving,
// or a file with markers left in it, is a normal outcome with a message, and resolved is set on
// the last path alone. The paths are taken by value because the coroutine uses them after it has
// been suspended.
runtime::Task<CoreResult<MergeToolOutcome>> launch_merge_tool(fs::path root, fs::path file, MergeToolOptions options) {
  using Fail = std::unexpected<CoreError>;
  auto tool = find_tool_binary();
  if (!tool) co_return Fail(std::move(tool).error());
  const records::DiffToolConfig& config = tool->config;

  auto opened = workspace::open_workspace_store(root);
  if (!opened) co_return Fail(std::move(opened).error());
  const workspace::WorkspaceStore store = std::move(*opened);
  // Only checked here (the state is read again once the tool is done), so
  // the tracked rows go compact.
  if (auto loaded = workspace::load_tracked_state(store); !loaded) co_return Fail(std::move(loaded).error());
  auto rel = workspace::local_to_repo_path(root, file.string());
  if (!rel) co_return Fail(std::move(rel).error());
  const std::string path = std::move(*rel);
  const fs::path merged = workspace::workspace_abs_path(root, path);
  const fs::path theirs = fs::path(merged.string() + ".theirs");

  TempDirGuard temp;
  fs::path base_input, local_input, remote_input;
  std::string base_label = fmt::format("Base — {}", path);
  // Recorded conflict inputs come first. Without them the base is fetched again, the working file
  // is copied as the local side, and the ".theirs" file beside it serves as the remote.
  if (auto sidecar = workspace::load_conflict_meta(root, path)) {
    base_input = sidecar->base_path;
    local_input = sidecar->local_path;
    remote_input = sidecar->remote_path;
    if (sidecar->base_rev) base_label = fmt::format("Base (r{}) — {}", *sidecar->base_rev, path);
  } else {
    // Checked before the folder is made, so a refused run leaves nothing behind.
    if (!is_regular(theirs)) {
      co_return Fail(CoreError::not_found(fmt::format(
          "No 3-way conflict sidecars found for `{}`. Run `vesk merge` / `vesk update` or resolve manually.", path)));
    }
    auto dir = merge_temp_dir();
    if (!dir) co_return Fail(std::move(dir).error());
    temp.dir = *dir;
    auto base = co_await fetch_file_range(store, path,
                                          options.transport ? *options.transport : transport::Transport::process());
    if (!base) co_return Fail(std::move(base).error());
    // A diff can show an empty base, but a three-way merge against one would see all content as
    // added on both sides, so a server error ends the run here.
    if (base->server_error) co_return Fail(std::move(*base->server_error));
    const auto working = read_or_empty(merged);
    base_input = *dir / tool_side_file_name(path, "base");
    local_input = *dir / tool_side_file_name(path, "local");
    remote_input = theirs;
    if (auto w = write_side_file(base_input, base->content); !w) co_return Fail(std::move(w).error());
    if (auto w = write_side_file(local_input, working); !w) co_return Fail(std::move(w).error());
    base_label = fmt::format("Base (r{}) — {}", base->base_rev, path);
  }

  (void)workspace::set_file_readonly(merged, false);

  // A file with no markers before the run (a binary conflict) shows no sign
  // of an unsaved merge afterwards, so an untrusted exit code needs a change.
  std::optional<vesk_core::hash::Blake3Hash> unmarked_hash;
  if (!config.trust_exit_code && !workspace::has_conflict_markers(read_or_empty(merged))) {
    if (auto h = workspace::hash_file_blake3(merged)) unmarked_hash = *h;
  }

  const auto executor = co_await asio::this_coro::executor;
  const std::string pipe_name = make_merge_pipe_name();
  // Created before the launch, so the pipe already exists when the tool starts and looks for it.
  std::optional<NotificationReceiver> receiver = tool_notification_pipe(executor, pipe_name);

  const ToolValues values = {
      {"$LOCAL", local_input.string()},
      {"$BASE", base_input.string()},
      {"$REMOTE", remote_input.string()},
      {"$MERGED", merged.string()},
      {"$VESK_IPC", receiver ? pipe_name : std::string()},
      {"$LABEL_LEFT", fmt::format("Local (Mine) — {}", path)},
      {"$LABEL_BASE", base_label},
      {"$LABEL_RIGHT", fmt::format("Remote (Theirs) — {}", path)},
  };
  const auto args = build_tool_command(config.merge_args, values, config.is_mirvex(), false);

  auto child = oslayer::process::Child::launch(tool->resolved_path, args);
  if (!child) {
    co_return Fail(CoreError::network(
        fmt::format("Failed launching merge tool `{}`: {}", tool->resolved_path.string(), child.error().text)));
  }
  auto waited = co_await wait_for_tool(*child, receiver, options.notification_grace);
  // Dropping the receiver stops the pipe task, which may still be waiting for a client if the tool
  // exited without connecting.
  receiver.reset();
  if (!waited) co_return Fail(std::move(waited).error());
  temp.remove();

  MergeToolOutcome outcome;
  outcome.path = path;
  outcome.tool = config.name;
  outcome.exit_code = waited->exit_code;
  outcome.notified = waited->notified;

  // With a trusted exit code, 0 or a notification passes and a plain exit 1 does not. With an
  // untrusted one the code is ignored and the merged file just has to exist. Passing here only
  // leads on to the checks below.
  bool accepted = config.trust_exit_code ? (waited->exit_code == 0 || waited->notified) : is_regular(merged);
  if (accepted && unmarked_hash) {
    auto after = workspace::hash_file_blake3(merged);
    // An unchanged hash means nothing was saved, and a file that can no longer be hashed is not
    // accepted either.
    accepted = after && *after != *unmarked_hash;
  }
  if (!accepted) {
    outcome.message =
        fmt::format("Merge aborted or closed without saving (exit code {}); conflict preserved.", waited->exit_code);
    // Exit code 1 alone is reported as cancelled; a code of 2 is also not accepted, but cancelled
    // is false.
    outcome.cancelled = waited->exit_code == 1;
    co_return outcome;
  }

  // Read errors are reported here instead of giving empty bytes, because an empty result has no
  // markers and would pass as resolved.
  auto result_file = oslayer::file::File::open(merged, oslayer::file::OpenMode::ReadOnly);
  if (!result_file) co_return Fail(CoreError::from_io(std::move(result_file).error()));
  auto result_bytes = result_file->read_to_end();
  if (!result_bytes) co_return Fail(CoreError::from_io(std::move(result_bytes).error()));
  // Returning now keeps the side files and the tracked state, so the merge can be run again.
  if (workspace::has_conflict_markers(*result_bytes)) {
    outcome.message = std::string(kResidualMarkersMessage);
    co_return outcome;
  }

  // The tool ran for a while: the state is read again so that changes made
  // meanwhile are kept.
  auto current = workspace::load_tracked_state(store);
  if (!current) co_return Fail(std::move(current).error());
  const workspace::WorkspaceState& state = current->state;
  workspace::TrackedTable& tracked = current->tracked;
  // Taken before the entry is changed in place below, since the operation log needs the state from
  // both before and after.
  const auto pre = workspace::encode_tracked_snapshot_record(state, tracked);
  if (is_regular(theirs)) (void)oslayer::file::remove_file(theirs);
  workspace::remove_conflict_sidecar(root, path);
  // A path with no tracked entry is left that way; no new row is made for it.
  if (auto entry = tracked.entry(path)) {
    entry->scheduled_state = "modified";
    tracked.put_entry(path, std::move(*entry));
  }
  // Saved before it is recorded, so a failed save leaves no log entry for a change that was not
  // stored.
  if (auto saved = workspace::save_state(store, state, tracked); !saved) co_return Fail(std::move(saved).error());
  const std::string command = fmt::format("vesk resolve {} --tool={}", vesk_oplog::oplog::command_argument(path),
                                          vesk_oplog::oplog::command_argument(config.name));
  auto recorded = workspace::record_after(*store.oplog, command, pre, state, tracked);
  if (!recorded) co_return Fail(std::move(recorded).error());

  outcome.message = std::string(kMergeResolvedMessage);
  outcome.resolved = true;
  co_return outcome;
}

}  // namespace vesk_client::difftool
