// One compiled copy of the codec of the repository and history messages, for every
// translation unit that encodes or decodes them.

#include "vesk-core/rpc/repo.hpp"
#include "vesk-core/rpc/repo_responses.hpp"
#include "vesk-core/rpc/history_responses.hpp"

VESK_RPC_REPO_MESSAGES(VESK_PB_INSTANTIATE_CODEC)
VESK_RPC_REPO_RESPONSES_MESSAGES(VESK_PB_INSTANTIATE_CODEC)
VESK_RPC_HISTORY_RESPONSES_MESSAGES(VESK_PB_INSTANTIATE_CODEC)
