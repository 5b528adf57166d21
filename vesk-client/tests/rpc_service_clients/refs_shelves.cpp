// The round trip of every method of the ref and shelf services.

#include "rpc_service_clients/clients_test.hpp"

namespace rpc_clients_test {

void round_trip_refs_shelves(RpcServiceClients& f, transport::ServiceClients& all) {
  VESK_RPC_REF_SERVICE(VESK_ROUND_TRIP)
  VESK_RPC_SHELF_SERVICE(VESK_ROUND_TRIP)
}

}  // namespace rpc_clients_test
