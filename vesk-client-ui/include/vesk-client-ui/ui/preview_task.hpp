#pragma once
// The artist page's preview load for one of its two comparison slots: the
// loader runs on the runtime's blocking pool (decoders read and allocate a
// lot) and the event carries the slot flag captured at submission, whatever
// the preview holds, so a late answer lands on the slot that asked.
//
//   app.bridge.spawn(task_load_preview(app.bridge.runtime(), path, app.workspace_root, is_primary));

#include <optional>
#include <string>

#include "vesk-client-ui/ui/events.hpp"
#include "vesk-client/runtime/runtime.hpp"

namespace vesk_client_ui::ui {

// PreviewLoaded with `classify_file_kind`'s preview; a job that fails as a
// whole gives the "binary" preview with "Media decode worker failed: {}". It
// never sends an error of its own.
[[nodiscard]] vesk_client::runtime::Task<BridgeEvent> task_load_preview(vesk_client::runtime::Runtime& runtime,
                                                                      std::string path,
                                                                      std::optional<std::string> workspace_root,
                                                                      bool is_primary);

}  // namespace vesk_client_ui::ui
