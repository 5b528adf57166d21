#pragma once
// The commands of the client's own services: the file-system agent, and the
// external diff and merge tools.

namespace vesk_client_ui::commands {}  // namespace vesk_client_ui::commands
