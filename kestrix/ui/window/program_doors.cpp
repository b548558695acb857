/*
 * Wraps KestrixDoors in the window's WindowDoors interface by plain forwarding, so the window
 * depends on the interface alone.
 */
#include "kestrix/ui/window/program_doors.h"

#include <QMainWindow>

#include "kestrix/common/doors/single_instance.h"
#include "kestrix/ui/doors/window_doors.h"

namespace {

class ProgramDoors : public WindowDoors {
 public:
  explicit ProgramDoors(const kestrix::InstanceClaim& claim) : doors_(claim) {}
  void Open(QMainWindow& window, std::function<bool()> anyTaskRunning) override {
    doors_.Open(window, std::move(anyTaskRunning));
  }
  void SetNoGameUpdating(bool set) override { doors_.SetNoGameUpdating(set); }
  void LaunchAutoUpdate() override { doors_.LaunchAutoUpdate(); }
  void CheckServerVersion(bool first) override {
    // The empty callback takes the place of the step KestrixDoors would run to arm its timer.
    doors_.CheckServerVersion(first, [] {});
  }
  void Close() override { doors_.Close(); }

 private:
  // Held by value, so the doors live exactly as long as the shared wrapper.
  KestrixDoors doors_;
};

}  // namespace

std::shared_ptr<WindowDoors> MakeProgramDoors(const kestrix::InstanceClaim& claim) {
  return std::make_shared<ProgramDoors>(claim);
}
