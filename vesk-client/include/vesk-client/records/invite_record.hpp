#pragma once
// The JSON payload of an invite link. The record and its reader live with the
// link parser in vesk-core; the join screens reach them from here.

#include "vesk-core/invite.hpp"

namespace vesk_client::records {

using vesk_core::invite::deserialize_invite_payload;
using vesk_core::invite::InvitePayload;

}  // namespace vesk_client::records
