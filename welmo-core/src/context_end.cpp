#include "welmo-core/context.hpp"

namespace welmo_core::context {

// Placeholder until the frame end lands.
void Context::end_frame(welmo_layout::TextEngine*) {}

}  // namespace welmo_core::context
