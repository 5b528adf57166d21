// One compiled copy of the codec of the lock, transfer and peer messages, for every
// translation unit that encodes or decodes them.

#include "vesk-core/rpc/lock.hpp"
#include "vesk-core/rpc/lock_responses.hpp"
#include "vesk-core/rpc/transfer.hpp"
#include "vesk-core/rpc/transfer_responses.hpp"
#include "vesk-core/rpc/peer_swarm.hpp"

VESK_RPC_LOCK_MESSAGES(VESK_PB_INSTANTIATE_CODEC)
VESK_RPC_LOCK_RESPONSES_MESSAGES(VESK_PB_INSTANTIATE_CODEC)
VESK_RPC_TRANSFER_MESSAGES(VESK_PB_INSTANTIATE_CODEC)
VESK_RPC_TRANSFER_RESPONSES_MESSAGES(VESK_PB_INSTANTIATE_CODEC)
VESK_RPC_PEER_SWARM_MESSAGES(VESK_PB_INSTANTIATE_CODEC)
