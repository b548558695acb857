// Stands in for the main window's relay of status changes: every status a database writer
// announces reaches page 0 as UM_GAME_STATUS_CHANGED. Installed for the helper's lifetime.
#pragma once

class StatusRelayToPage0 {
 public:
  StatusRelayToPage0();
  ~StatusRelayToPage0();
};
