// The round trip of every method of the lock, transfer and peer swarm services.

#include "rpc_service_clients/clients_test.hpp"

namespace rpc_clients_test {

void round_trip_locks_transfer(RpcServiceClients& f, transport::ServiceClients& all) {
  VESK_RPC_LOCK_SERVICE(VESK_ROUND_TRIP)
  VESK_RPC_TRANSFER_SERVICE(VESK_ROUND_TRIP)
  VESK_RPC_PEER_SWARM_SERVICE(VESK_ROUND_TRIP)
}

}  // namespace rpc_clients_test
