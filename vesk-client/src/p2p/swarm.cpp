/*
 * Tries to get wanted chunks from peers so that the server download has less to supply. Hashes are
 * worked through in pieces, and each request names a batch of files plus the hashes still lacking;
 * the answer becomes a plan whose transfers all run at once. Verified chunks go into the store and
 * are listed in the report. A failed lookup or transfer does not stop the fetch, which goes on to
 * the next request. Requests run one after another, so they can share the fetch state, including
 * the connection cache, without a lock around the report.
 */
#include "vesk-client/p2p/swarm.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <exception>
#include <limits>
#include <mutex>
#include <unordered_map>
#include <utility>

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/udp.hpp>
#include <asio/post.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "oslayer/env.hpp"
#include "vesk-client/p2p/peer_config.hpp"
#include "vesk-client/p2p/peer_link.hpp"
#include "vesk-core/records.hpp"
#include "vesk-core/rpc/peer_swarm.hpp"

namespace vesk_client::p2p {

namespace {

using vesk_core::hash::Blake3Hash;

struct PreparedTask {
  std::string peer_id;
  runtime::Task<PeerTransferResult> task;
};

// Runs every task at once on the caller's executor and resumes the caller
// when the last one has finished, with the results in task order.
struct JoinState {
  explicit JoinState(std::size_t n) : results(n), left(n) {}
  std::vector<PeerTransferResult> results;
  std::atomic<std::size_t> left;
};

runtime::Task<std::vector<PeerTransferResult>> run_all(std::vector<PreparedTask> tasks) {
  // Without tasks there would be no completion to resume the caller, so the empty case must return
  // here.
  if (tasks.empty()) co_return std::vector<PeerTransferResult>{};
  const auto ex = co_await asio::this_coro::executor;
  auto state = std::make_shared<JoinState>(tasks.size());
  // The id is filled in beforehand so that a task ending in an exception still names its peer for
  // the quarantine.
  for (std::size_t i = 0; i < tasks.size(); ++i) state->results[i].peer_id = tasks[i].peer_id;
  auto waiting = asio::async_initiate<const asio::use_awaitable_t<>, void()>(
      [ex, state](auto handler, std::vector<PreparedTask> tasks) {
        using Handler = decltype(handler);
        // The handler can be moved but not copied, while every completion has to reach it, hence
        // the shared pointer.
        auto shared = std::make_shared<Handler>(std::move(handler));
        for (std::size_t i = 0; i < tasks.size(); ++i) {
          asio::co_spawn(ex, std::move(tasks[i].task),
                         [state, shared, i](std::exception_ptr error, PeerTransferResult result) {
                           if (error) {
                             state->results[i].failed = true;  // a task never throws; count it a failure
                           } else {
                             state->results[i] = std::move(result);
                           }
                           // fetch_sub returns the old value: with three tasks the completions see
                           // 3, 2 and 1, and the one that sees 1 resumes the caller. Each task
                           // writes only its own slot in results, and the atomic's ordering makes
                           // those writes visible to the last one.
                           if (state->left.fetch_sub(1) == 1) {
                             auto home = asio::get_associated_executor(*shared);
                             // Posting resumes the caller on its own executor rather than inside
                             // this completion.
                             asio::post(home, [shared]() mutable { std::move(*shared)(); });
                           }
                         });
        }
      },
      asio::use_awaitable, std::move(tasks));
  co_await std::move(waiting);
  co_return std::move(state->results);
}

// Hashes of `hashes` the store lacks and the fetch has not received, each once.
std::vector<Blake3Hash> still_wanted(std::span<const Blake3Hash> hashes, const vesk_cas::store::CasStore& store,
                                     const std::unordered_set<Blake3Hash>& received) {
  std::unordered_set<Blake3Hash> wanted;
  for (const Blake3Hash& h : hashes) {
    if (!received.contains(h) && !store.contains(h)) wanted.insert(h);
  }
  return {wanted.begin(), wanted.end()};
}

// Holds what the requests of one fetch share. Two references point at parameters of
// peer_swarm_fetch and one at the caller's store, so this must not outlive that coroutine.
struct FetchState {
  transport::ServerClient client;
  vesk_cas::store::CasStore& store;
  const records::P2pConfig& config;
  const std::string& workspace_id;
  std::string lan_subnet;
  std::shared_ptr<PeerConnectionCache> cache;
  SwarmFetchReport report;
};

// One FindPeersForChunks request and the peer transfers it allows.
runtime::Task<void> fetch_request(FetchState& fetch, std::span<const PeerFetchEntry> entries,
                                  const std::vector<Blake3Hash>& wanted) {
  vesk_core::rpc::FindPeersForChunksRequest request;
  request.workspace_id = fetch.workspace_id;
  for (const PeerFetchEntry& e : entries) {
    vesk_core::rpc::SwarmFileRef ref;
    ref.path = e.path;
    ref.rev = e.revision;
    ref.manifest_hash = vesk_core::pb::Bytes::of(e.manifest_hash);
    request.files.push_back(std::move(ref));
  }
  for (const Blake3Hash& h : wanted) request.chunk_hashes.push_back(vesk_core::pb::Bytes::of(h));
  // A setting of 0 still asks for one peer.
  request.max_peers = static_cast<std::uint32_t>(std::max<std::uint64_t>(fetch.config.max_download_peers, 1));
  request.lan_subnet = fetch.lan_subnet;

  rpc::PeerSwarmServiceClient peers = fetch.client.services().peer_swarm;
  auto calling = peers.find_peers_for_chunks(request);
  auto answer = co_await std::move(calling);
  // A missing answer, plan or ticket is not reported: the hashes stay wanted and the fetch moves
  // on.
  if (!answer) co_return;

  // The callback tells the planner which peers are quarantined, including those that failed in an
  // earlier request or another fetch of this process.
  const auto plan = vesk_core::rpc::plan_peer_fetch(
      answer->message, [](std::string_view id) { return PeerQuarantine::process().is_quarantined(id); });
  if (!plan) co_return;
  auto ticket = vesk_core::records::SwarmTicket::from_wire(plan->ticket);
  if (!ticket) co_return;

  std::vector<PreparedTask> tasks;
  for (const auto& assignment : plan->assignments) {
    std::vector<Blake3Hash> requested;
    for (const auto& h : assignment.chunk_hashes) {
      if (auto hash = h.to_hash()) requested.push_back(*hash);
    }
    // An assignment without a single convertible hash starts no transfer and is not counted.
    if (requested.empty()) continue;
    ++fetch.report.peer_tasks;
    // Each transfer gets the full wanted list as authorized but only its own share as requested.
    // Ticket and list are copied per task, while the connection cache is shared.
    tasks.push_back({assignment.peer.peer_id,
                     peer_transfer_task(*ticket, wanted, std::move(requested), assignment.peer, fetch.cache,
                                        fetch.config.lan_only)});
  }
  auto running = run_all(std::move(tasks));
  std::vector<PeerTransferResult> results = co_await std::move(running);

  std::vector<vesk_cas::store::ReceivedFrame> frames;
  for (const PeerTransferResult& r : results) {
    fetch.report.bad_frames += r.bad_frames;
    // The peer is quarantined, but chunks it delivered before failing have passed their hash check
    // and are still used below.
    if (r.failed) PeerQuarantine::process().quarantine(r.peer_id);
    for (const VerifiedPeerChunk& chunk : r.chunks) {
      // If two peers deliver the same hash, only the first copy is stored and counted.
      if (!fetch.report.received.insert(chunk.chunk_hash).second) continue;
      const std::uint64_t size = chunk.payload.size();
      // Adding at most the remaining room makes the total stop at the maximum instead of wrapping:
      // with room for 5, a chunk of 8 bytes adds 5.
      const std::uint64_t room = std::numeric_limits<std::uint64_t>::max() - fetch.report.bytes_from_peers;
      fetch.report.bytes_from_peers += std::min(size, room);
      frames.push_back({chunk.chunk_hash, chunk.raw_len, chunk.compressed, chunk.payload});
    }
  }
  if (frames.empty()) co_return;
  // A failed insert leaves no way to tell which chunks made it: the server
  // download takes all of them.
  if (!fetch.store.insert_frame(frames)) fetch.report.received.clear();
}

}  // namespace

std::string probe_target() {
  auto set = oslayer::env::variable("VESK_P2P_PROBE_TARGET");
  return set && !set->empty() ? *set : std::string(kDefaultProbeTarget);
}

std::optional<asio::ip::address> probe_local_address(std::string_view target) {
  const auto colon = target.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  std::uint16_t port = 0;
  const std::string_view port_text = target.substr(colon + 1);
  const auto [end, ec] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
  if (ec != std::errc{} || end != port_text.data() + port_text.size()) return std::nullopt;
  std::error_code error;
  // Only a literal IPv4 address passes; a host name is refused, not resolved.
  const auto address = asio::ip::make_address_v4(std::string(target.substr(0, colon)), error);
  if (error) return std::nullopt;

  asio::io_context context;
  asio::ip::udp::socket socket(context);
  socket.open(asio::ip::udp::v4(), error);
  if (error) return std::nullopt;
  socket.bind(asio::ip::udp::endpoint(asio::ip::address_v4::any(), 0), error);
  // Connecting a UDP socket sends no packet; it makes the system choose a route, and with it the
  // local address that local_endpoint() reports. Each step runs only if the ones before it worked.
  if (!error) socket.connect(asio::ip::udp::endpoint(address, port), error);
  asio::ip::udp::endpoint local;
  if (!error) local = socket.local_endpoint(error);
  // A separate code keeps a successful close from overwriting an earlier failure.
  std::error_code ignored;
  socket.close(ignored);
  if (error || local.address().is_unspecified()) return std::nullopt;
  return local.address();
}

std::string lan_subnet_of(const asio::ip::address& address) {
  if (address.is_v4()) {
    const auto b = address.to_v4().to_bytes();
    return fmt::format("{}.{}.{}.0/24", b[0], b[1], b[2]);
  }
  const auto b = address.to_v6().to_bytes();
  return fmt::format("{:x}:{:x}:{:x}:{:x}::/64", b[0] << 8 | b[1], b[2] << 8 | b[3], b[4] << 8 | b[5],
                     b[6] << 8 | b[7]);
}

runtime::Task<SwarmFetchReport> peer_swarm_fetch(transport::ServerClient client, vesk_cas::store::CasStore& store,
                                                 std::vector<PeerFetchGroup> groups, records::P2pConfig config,
                                                 std::string workspace_id) {
  if (groups.empty() || !config.enabled) co_return SwarmFetchReport{};

  FetchState fetch{client, store, config, workspace_id, {}, std::make_shared<PeerConnectionCache>(), {}};
  // If no local address is found, the subnet stays empty and the requests go out all the same.
  if (const auto local = probe_local_address()) fetch.lan_subnet = lan_subnet_of(*local);

  for (const PeerFetchGroup& group : groups) {
    for (std::size_t h = 0; h < group.hashes.size(); h += kSwarmHashesPerRequest) {
      const std::size_t h_end = std::min(group.hashes.size(), h + kSwarmHashesPerRequest);
      const std::vector<Blake3Hash> piece_wanted = still_wanted(
          std::span(group.hashes).subspan(h, h_end - h), store, fetch.report.received);
      if (piece_wanted.empty() || group.entries.empty()) continue;
      for (std::size_t e = 0; e < group.entries.size(); e += kSwarmEntriesPerRequest) {
        std::vector<Blake3Hash> wanted;
        // The piece is filtered again before each request, because an earlier batch of entries may
        // have brought some of its chunks. Once nothing is wanted, the remaining entries are
        // skipped.
        for (const Blake3Hash& x : piece_wanted) {
          if (!fetch.report.received.contains(x) && !store.contains(x)) wanted.push_back(x);
        }
        if (wanted.empty()) break;
        const std::size_t e_end = std::min(group.entries.size(), e + kSwarmEntriesPerRequest);
        auto requesting = fetch_request(fetch, std::span(group.entries).subspan(e, e_end - e), wanted);
        co_await std::move(requesting);
      }
    }
  }

  // Every transfer has finished by now, so no link is closed while in use.
  for (const auto& link : fetch.cache->drain()) link->close(0, "done");

  if (fetch.report.bytes_from_peers == 0) co_return std::move(fetch.report);
  (void)store.flush();
  vesk_core::rpc::ReportSwarmTransferRequest report;
  report.workspace_id = workspace_id;
  report.peer_chunks = fetch.report.received.size();
  report.peer_bytes = fetch.report.bytes_from_peers;
  rpc::PeerSwarmServiceClient peers = client.services().peer_swarm;
  auto reporting = peers.report_swarm_transfer(report);
  (void)co_await std::move(reporting);
  co_return std::move(fetch.report);
}

}  // namespace vesk_client::p2p
