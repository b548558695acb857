// Kept apart from window_notifier.cpp: the database's sink header names the status message too.
#include "kestrix/catalogue/records/game_status_sink.h"
#include "kestrix/ui/shell/app_shell.h"
#include "kestrix/ui/window/window_notifier.h"

namespace {

class WindowStatusSink : public IGameStatusSink {
 public:
  void Post(uint32_t gid, uint32_t status) override {
    PostUm(AppShell::kMainWindow, UM_GAME_STATUS_CHANGED, gid, status);
  }
};

}  // namespace

void InstallWindowStatusSink(bool install) {
  SetGameStatusSink(install ? std::make_shared<WindowStatusSink>() : nullptr);
}
