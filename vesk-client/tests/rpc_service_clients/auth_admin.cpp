// The round trip of every method of the auth, admin and repository admin services.

#include "rpc_service_clients/clients_test.hpp"

namespace rpc_clients_test {

void round_trip_auth_admin(RpcServiceClients& f, transport::ServiceClients& all) {
  VESK_RPC_AUTH_SERVICE(VESK_ROUND_TRIP)
  VESK_RPC_ADMIN_SERVICE(VESK_ROUND_TRIP)
  VESK_RPC_REPO_ADMIN_SERVICE(VESK_ROUND_TRIP)
}

}  // namespace rpc_clients_test
