// srvtool engine DIR: starts the engine of the install tree DIR in this process (its settings
// files, folder database and logs under DIR/appdata), prints what it made of its settings and
// stops it again.
#include <arpa/inet.h>

#include <cinttypes>
#include <cstdio>
#include <string>
#include <vector>

#include "swarmelsrv/engine/transfer_engine.h"
#include "tools/cli/command_registry.h"
#include "tools/srvtool/engine_start.h"

namespace {

std::string ipv4(uint32_t network_order) {
  char text[INET_ADDRSTRLEN] = {};
  in_addr a{};
  a.s_addr = network_order;
  ::inet_ntop(AF_INET, &a, text, sizeof text);
  return text;
}

int engineCommand(cli::Context&, const std::vector<std::string>& args) {
  if (args.size() != 1) {
    std::fprintf(stderr, "usage: srvtool engine DIR\n");
    return 2;
  }
  int exitCode = 0;
  // An empty result means that the start failed; exitCode then holds the status to return.
  const auto started = srvtool::startEngine(args[0], exitCode);
  if (!started) return exitCode;
  swarmelsrv::TransferEngine& engine = *started;
  const swarmelsrv::EngineValues& v = engine.values();
  // Each value is loaded on its own from the running engine, so the lines below are not one atomic
  // snapshot.
  std::printf("node %" PRIu64 "\n", v.node_id.load());
  std::printf("machine 0x%08x\n", v.machine_id.load());
  std::printf("server %d\n", v.server_node.load() ? 1 : 0);
  std::printf("limits download %u upload %u per-node %u receive-rate %u send-rate %u maxconnecting %u\n",
              v.max_receive_connections.load(), v.max_send_connections.load(), v.connections_per_node.load(),
              v.receive_rate_limit.load(), v.send_rate_limit.load(), v.max_connecting.load());
  std::printf("mode %u security %u interval %u\n", v.limit_mode.load(), v.security.load(),
              v.interval_override_ms.load());
  for (const auto& t : engine.trackers().entries())
    std::printf("tracker %s:%u:%u peers %d seed %d\n", t.host.c_str(), t.tcp_port, t.udp_port, t.peer_list, t.seed);
  // address2 goes to ipv4() unswapped, while word2 is printed directly as the port number.
  for (const auto& record : engine.peers().peer_records)
    std::printf("fixed-peer %" PRIu64 " %s:%u\n", record.node, ipv4(record.block.address2).c_str(),
                record.block.word2);
  for (const uint32_t g : v.gateways) std::printf("gateway %s\n", ipv4(g).c_str());
  std::printf("folders %zu\n", engine.store().folder_count());
  // Everything printed above is read through references into the engine, so it comes before the
  // stop. mark_stopped() follows stop() and has to stay behind it.
  engine.stop();
  engine.mark_stopped();
  return 0;
}

KX_CLI_COMMAND("engine", "engine DIR   start the engine of an install tree, print its settings, stop it",
               engineCommand);

}  // namespace
