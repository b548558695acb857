/*
 * Holds the process-wide shutdown sequence, semaphore and exit event in function-local statics
 * that are built on first use and never freed. Owners register their ends in the one sequence;
 * EndProcess runs it, flushes the output and then chooses how to leave the process.
 */
#include "kestrix/catalogue/lifetime/process_objects.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "kestrix/common/log.h"
#include "platform/thread.h"

namespace kestrix {

namespace {

// Never destroyed: owners register from threads that may outlive main().
struct ExitEventSlot {
  std::mutex lock;
  std::shared_ptr<platform::Event> event;
};

// Never destroyed, like the objects above: a task thread may read it during exit.
ExitEventSlot& exitEventSlot() {
  static ExitEventSlot* slot = new ExitEventSlot;
  return *slot;
}

ShutdownSequence& processSequence() {
  static ShutdownSequence* sequence = new ShutdownSequence;
  return *sequence;
}

}  // namespace

bool RegisterShutdown(ShutdownStage stage, std::string name, ShutdownSequence::End end) {
  return processSequence().add(stage, std::move(name), std::move(end));
}

std::vector<std::string> ShutdownProcessObjects() {
  // A repeated call gets an empty list, so nothing is logged twice.
  std::vector<std::string> ended = processSequence().run();
  for (const std::string& name : ended) kxlog()->info("ended {}", name);
  return ended;
}

void EndProcess(int code) {
  ShutdownProcessObjects();
  // Flushed after the ends have run, because they log too, and before _exit, which does not flush
  // the standard streams.
  kxlog()->flush();
  std::fflush(stdout);
  std::fflush(stderr);
  if (platform::Thread::abandonedCount() > 0) ::_exit(code);
  std::exit(code);
}

platform::Semaphore& ObsoleteFilesSemaphore() {
  static platform::Semaphore* semaphore = new platform::Semaphore(1, 1);
  return *semaphore;
}

std::shared_ptr<platform::Event> AppExitEvent() {
  ExitEventSlot& slot = exitEventSlot();
  std::lock_guard<std::mutex> lock(slot.lock);
  // The copy is made before the lock is released, so the caller's reference holds even if
  // SetAppExitEvent replaces the event right after.
  return slot.event;
}

void SetAppExitEvent(std::shared_ptr<platform::Event> event) {
  ExitEventSlot& slot = exitEventSlot();
  std::lock_guard<std::mutex> lock(slot.lock);
  slot.event = std::move(event);
}

}  // namespace kestrix
