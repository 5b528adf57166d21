#pragma once
// A click on an ignore preset: applied at once when the workspace has no
// ".veskignore", else left for the overwrite confirmation.

#include <string_view>

namespace vesk_client_ui::app {
class ClientApp;
}

namespace vesk_client_ui::ui::engineering {

// Nothing without a workspace. A missing file: apply_ignore_preset, reload
// the editor and notify ".veskignore" with the applied text. An existing
// file: only pending_ignore_preset and confirm_ignore_preset_open. Any
// other failure to look at the file is pushed as an error and writes
// nothing.
void apply_or_confirm_ignore_preset(app::ClientApp& app, std::string_view key);

}  // namespace vesk_client_ui::ui::engineering
