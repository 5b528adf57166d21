// The round trip of every method of the repository services.

#include "rpc_service_clients/clients_test.hpp"

namespace rpc_clients_test {

void round_trip_repo(RpcServiceClients& f, transport::ServiceClients& all) {
  VESK_RPC_REPO_SERVICE(VESK_ROUND_TRIP)
}

}  // namespace rpc_clients_test
