#include "welmo-core/context.hpp"

namespace welmo_core::context {

// Placeholder until the frame start lands.
void Context::begin_frame(std::span<const InputEvent>, float) {}

}  // namespace welmo_core::context
