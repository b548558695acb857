// Recorders for the main window's seams: every outside call lands in one journal, in order, so a
// test states the whole sequence of a start or an end in one list.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>

#include "kestrix/catalogue/lifetime/process_objects.h"
#include "kestrix/ui/shell/prompter.h"
#include "kestrix/ui/shell/um_event.h"
#include "kestrix/ui/window/placeholder_page.h"
#include "kestrix/ui/window/window_services.h"

// One ordered list of lines shared by the recorders. They hold it by reference and some write from
// their destructors, so the journal must outlive them all.
class Journal {
 public:
  void add(std::string line) {
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.push_back(std::move(line));
  }
  // Returns a copy made under the lock, so a test can walk it while other threads still add.
  std::vector<std::string> lines() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
  }
  // Compares whole lines: "server" does not match "server start". The lock is taken inside
  // lines(); taking it here as well would deadlock, since the mutex is not recursive.
  bool has(const std::string& line) const {
    for (const std::string& l : lines())
      if (l == line) return true;
    return false;
  }
  void clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.clear();
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
};

// The window's own log lines that mark its sequences, journalled where they happen.
class JournalLog {
 public:
  // The current default logger is saved in the initializer, before the body replaces it. Until
  // destruction, lines sent to the default logger reach only the sink below.
  explicit JournalLog(Journal& journal) : previous_(spdlog::default_logger()) {
    spdlog::set_default_logger(std::make_shared<spdlog::logger>("journal", std::make_shared<Sink>(journal)));
  }
  ~JournalLog() { spdlog::set_default_logger(previous_); }

 private:
  // base_sink holds its own mutex around sink_it_, so logging from inside it through the same
  // logger would deadlock.
  class Sink : public spdlog::sinks::base_sink<std::mutex> {
   public:
    explicit Sink(Journal& journal) : journal_(journal) {}

   protected:
    void sink_it_(const spdlog::details::log_msg& msg) override {
      // The payload is a view with a length and no promised terminator, so the text is built from
      // pointer and size.
      const std::string text(msg.payload.data(), msg.payload.size());
      // The first text must match exactly, the second may stand anywhere in the line; other log
      // lines are dropped.
      if (text == "Close app from menu" || text.find("=====start=====") != std::string::npos)
        journal_.add("log: " + text);
    }
    void flush_() override {}

   private:
    Journal& journal_;
  };
  std::shared_ptr<spdlog::logger> previous_;
};

// Journals its whole life under its name: "extern start" on construction, "extern stop" for each
// Stop call, "extern destroyed" at the end. Repeated stops therefore show up as repeated lines.
class RecordingWorker : public WindowWorker {
 public:
  RecordingWorker(Journal& journal, std::string name) : journal_(journal), name_(std::move(name)) {
    journal_.add(name_ + " start");
  }
  ~RecordingWorker() override { journal_.add(name_ + " destroyed"); }
  void Stop() override { journal_.add(name_ + " stop"); }

 private:
  Journal& journal_;
  std::string name_;
};

class RecordingCatalogue : public WindowCatalogue {
 public:
  explicit RecordingCatalogue(Journal& journal) : journal_(journal) {}
  bool Start(std::shared_ptr<platform::Event> appExit, std::shared_ptr<kestrix::IFatalNotice> notice) override {
    journal_.add("catalogue start");
    // Kept so that Stop can look at the event's state later.
    appExit_ = std::move(appExit);
    notice_ = std::move(notice);
    return true;
  }
  // The event is read at the moment of the call, so the line proves whether exit was signalled
  // before the catalogue was stopped. Without an earlier Start there is no event and the plain
  // line is written.
  void Stop() override { journal_.add(appExit_ && appExit_->isSet() ? "catalogue stop, exit set" : "catalogue stop"); }
  std::shared_ptr<kestrix::IFatalNotice> notice_;

 private:
  Journal& journal_;
  std::shared_ptr<platform::Event> appExit_;
};

class RecordingDoors : public WindowDoors {
 public:
  explicit RecordingDoors(Journal& journal) : journal_(journal) {}
  void Open(QMainWindow&, std::function<bool()> anyTaskRunning) override {
    anyTaskRunning_ = std::move(anyTaskRunning);
    journal_.add("doors open");
  }
  void SetNoGameUpdating(bool set) override { journal_.add(set ? "no game updating: set" : "no game updating: reset"); }
  void LaunchAutoUpdate() override { journal_.add("autoupdate"); }
  void CheckServerVersion(bool first) override { journal_.add(first ? "version first" : "version"); }
  void Close() override { journal_.add("doors close"); }
  // Empty until Open; afterwards a test can call it to get the window's own answer.
  std::function<bool()> anyTaskRunning_;

 private:
  Journal& journal_;
};

// A placeholder page that also journals what it handles and its end.
class JournalPage : public PlaceholderPage {
 public:
  JournalPage(int index, Journal& journal) : PlaceholderPage(index), journal_(journal) {
    // The exit event is looked up during construction, so the line shows whether it already
    // existed when the page was built.
    journal_.add("page" + std::to_string(index) + (kestrix::AppExitEvent() ? " built" : " built before the exit event"));
  }
  ~JournalPage() override { journal_.add("page" + std::to_string(Index()) + " destroyed"); }

 protected:
  // The line is written before the base class handles the event, so it precedes whatever the
  // handling journals. Message 5 with wParam 7 on page 2 gives "page2 5 7"; events that are not
  // UmEvents pass through unrecorded.
  bool event(QEvent* e) override {
    if (const UmEvent* um = UmEvent::From(e))
      journal_.add("page" + std::to_string(Index()) + " " + std::to_string(um->msg) + " " + std::to_string(um->wParam));
    return PlaceholderPage::event(e);
  }

 private:
  Journal& journal_;
};

class RecordingPrompter : public IPrompter {
 public:
  explicit RecordingPrompter(Journal& journal) : journal_(journal) {}
  // Answers Ok at once whatever buttons were offered, so a test never blocks on a prompt.
  PromptAnswer Message(QWidget*, const QString& caption, const QString& text, PromptButtons, PromptIcon) override {
    journal_.add("prompt " + caption.toStdString() + "|" + text.toStdString());
    return PromptAnswer::Ok;
  }
  int RunDialog(QDialog& dialog) override;

 private:
  Journal& journal_;
};

// Services of recorders only; nothing real starts.
struct RecordedServices {
  explicit RecordedServices(Journal& journal, bool journalPages = true);
  WindowServices services;
  // The same object that services.catalogue holds, kept under its concrete type so a test can
  // reach the recorder's own members.
  std::shared_ptr<RecordingCatalogue> catalogue;
  std::shared_ptr<RecordingDoors> doors;
  std::atomic<int> running{0};
  // Starts true, so the first takeDbClientUsed call returns true and clears it; later calls return
  // false until a test sets it again.
  std::atomic<bool> dbClientUsed{true};
};
