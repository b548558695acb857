/*
 * Fills a set of window services with lambdas and recorders that write one journal line per
 * outside call and do no real work, and answers dialogs without showing them.
 */
#include "kestrix/ui/window/tests/window_recorders.h"

#include <QDialog>

// The dialog is never executed: the caller gets Accepted at once, with the dialog's fields as they
// were.
int RecordingPrompter::RunDialog(QDialog& dialog) {
  journal_.add("dialog " + dialog.windowTitle().toStdString());
  return QDialog::Accepted;
}

RecordedServices::RecordedServices(Journal& journal, bool journalPages)
    : catalogue(std::make_shared<RecordingCatalogue>(journal)), doors(std::make_shared<RecordingDoors>(journal)) {
  WindowServices& s = services;
  // Without journal pages the factories stay empty, so the window falls back to plain placeholder
  // pages.
  if (journalPages)
    for (auto& page : s.pages) page = [&journal](int index) { return new JournalPage(index, journal); };
  s.catalogue = catalogue;
  s.doors = doors;
  s.commandServer = [&journal](std::shared_ptr<kestrix::CmdWindowNotifier>) {
    return std::make_unique<RecordingWorker>(journal, "server");
  };
  s.externSync = [&journal] { return std::make_unique<RecordingWorker>(journal, "extern"); };
  // Captures this, so the services and their copies must not be called after this object is gone.
  s.runningTaskCount = [this] { return running.load(); };
  s.shutdownDbClient = [&journal] { journal.add("db client shutdown"); };
  s.takeDbClientUsed = [this] { return dbClientUsed.exchange(false); };
  s.stopDisklessServers = [&journal] { journal.add("diskless stop"); };
  s.stopGameService = [&journal] { journal.add("game service stop"); };
  s.closeLocalDb = [&journal] { journal.add("local db close"); };
  s.endLoop = [&journal] { journal.add("end loop"); };
  s.runBatchAdd = [&journal](QWidget*) { journal.add("batch add"); };
}
