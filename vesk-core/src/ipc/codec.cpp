// One compiled copy of the codec of the agent protocol's messages, for every
// translation unit that encodes or decodes them.

#include "vesk-core/ipc/ipc.hpp"

VESK_IPC_MESSAGES(VESK_PB_INSTANTIATE_CODEC)
