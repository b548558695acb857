/*
 * Turns a posted status into a message for page 0's slot; the destructor clears the sink to null
 * rather than restoring an earlier one, so two relays must not overlap.
 */
#include "kestrix/ui/pages/allgames/tests/status_relay.h"

#include <memory>

#include "kestrix/catalogue/records/game_status_sink.h"
#include "kestrix/ui/shell/app_shell.h"

namespace {

class Relay : public IGameStatusSink {
 public:
  void Post(uint32_t gid, uint32_t status) override {
    PostUm(AppShell::PageSlot(0), UM_GAME_STATUS_CHANGED, gid, status);
  }
};

}  // namespace

StatusRelayToPage0::StatusRelayToPage0() { SetGameStatusSink(std::make_shared<Relay>()); }
StatusRelayToPage0::~StatusRelayToPage0() { SetGameStatusSink(nullptr); }
