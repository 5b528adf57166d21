// One compiled copy of the codec of the shared, auth and admin messages, for every
// translation unit that encodes or decodes them.

#include "vesk-core/rpc/common.hpp"
#include "vesk-core/rpc/admin.hpp"
#include "vesk-core/rpc/auth.hpp"
#include "vesk-core/rpc/auth_responses.hpp"

VESK_RPC_COMMON_MESSAGES(VESK_PB_INSTANTIATE_CODEC)
VESK_RPC_ADMIN_MESSAGES(VESK_PB_INSTANTIATE_CODEC)
VESK_RPC_AUTH_MESSAGES(VESK_PB_INSTANTIATE_CODEC)
VESK_RPC_AUTH_RESPONSES_MESSAGES(VESK_PB_INSTANTIATE_CODEC)
