#include "vesk-client-ui/ui/preview_task.hpp"

#include <memory>
#include <utility>

#include "vesk-client-ui/preview/classify.hpp"

namespace vesk_client_ui::ui {

namespace {

// A named job for the blocking pool (see Runtime::run_blocking).
struct LoadPreviewJob {
  std::optional<std::string> workspace_root;
  std::string path;
  preview::AssetPreview operator()() const { return preview::classify_file_kind(workspace_root, path); }
};

}  // namespace

vesk_client::runtime::Task<BridgeEvent> task_load_preview(vesk_client::runtime::Runtime& runtime, std::string path,
                                                          std::optional<std::string> workspace_root,
                                                          bool is_primary) {
  // A named job: g++ 12 destroys a temporary in a co_await expression twice.
  LoadPreviewJob job{std::move(workspace_root), path};
  auto loaded = co_await runtime.run_blocking(std::move(job));
  event::PreviewLoaded done;
  done.side = is_primary;
  done.preview = std::make_unique<preview::AssetPreview>(
      loaded ? std::move(*loaded) : preview::worker_failure_preview(path, loaded.error()));
  co_return done;
}

}  // namespace vesk_client_ui::ui
