#include "vesk-client/p2p/swarm.hpp"

namespace vesk_client::p2p {

runtime::Task<SwarmFetchReport> peer_swarm_fetch(transport::ServerClient, vesk_cas::store::CasStore&,
                                                 std::vector<PeerFetchGroup>, records::P2pConfig, std::string) {
  co_return SwarmFetchReport{};
}

}  // namespace vesk_client::p2p
