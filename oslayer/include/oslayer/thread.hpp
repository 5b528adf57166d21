#pragma once
// Thread facts and names for the project's own worker threads.

#include <optional>
#include <string>
#include <thread>

namespace oslayer::thread {

// Processors this process may run on (its affinity mask); nullopt when the
// system cannot tell.
[[nodiscard]] std::optional<unsigned> available_parallelism() noexcept;

// Names a running thread as tools show it; longer names are cut to the
// system's 15 characters.
void set_name(std::thread& t, const std::string& name) noexcept;

// The name of a running thread, empty when it cannot be read.
[[nodiscard]] std::string name_of(std::thread& t);

}  // namespace oslayer::thread
