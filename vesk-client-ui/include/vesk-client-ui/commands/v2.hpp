#pragma once
// The branch and history commands: branches, tags, trash refs, merges,
// conflicts, invite redemption and lock-policy presets.

namespace vesk_client_ui::commands {}  // namespace vesk_client_ui::commands
