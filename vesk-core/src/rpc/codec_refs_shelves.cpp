// One compiled copy of the codec of the ref and shelf messages, for every
// translation unit that encodes or decodes them.

#include "vesk-core/rpc/ref.hpp"
#include "vesk-core/rpc/ref_responses.hpp"
#include "vesk-core/rpc/shelf.hpp"
#include "vesk-core/rpc/shelf_responses.hpp"

VESK_RPC_REF_MESSAGES(VESK_PB_INSTANTIATE_CODEC)
VESK_RPC_REF_RESPONSES_MESSAGES(VESK_PB_INSTANTIATE_CODEC)
VESK_RPC_SHELF_MESSAGES(VESK_PB_INSTANTIATE_CODEC)
VESK_RPC_SHELF_RESPONSES_MESSAGES(VESK_PB_INSTANTIATE_CODEC)
