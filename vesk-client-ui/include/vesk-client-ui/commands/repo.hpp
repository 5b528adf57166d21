#pragma once
// The repository queries of the screens: history, depot listing, revision
// diffs, blame and node info.

namespace vesk_client_ui::commands {}  // namespace vesk_client_ui::commands
