/*
 * Six raw object pointers behind one mutex; looking a slot up and queuing an event to it happen
 * under one lock, so an object cannot leave the registry between the two.
 */
#include "kestrix/ui/shell/app_shell.h"

#include <QCoreApplication>

#include "kestrix/ui/shell/um_event.h"

AppShell& AppShell::Instance() {
  static AppShell shell;
  return shell;
}

void AppShell::Register(int slot, QObject* object) {
  if (slot < 0 || slot >= static_cast<int>(slots_.size())) return;
  std::lock_guard<std::mutex> lock(mutex_);
  slots_[slot] = object;
}

void AppShell::Unregister(QObject* object) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (QObject*& s : slots_)
    if (s == object) s = nullptr;
}

bool AppShell::Post(int slot, uint32_t msg, uint64_t wParam, int64_t lParam) {
  if (slot < 0 || slot >= static_cast<int>(slots_.size())) return false;
  std::lock_guard<std::mutex> lock(mutex_);
  if (!slots_[slot]) return false;
  // The queue owns the event once posted and deletes it after delivery or when the receiver goes,
  // so nothing here frees it.
  QCoreApplication::postEvent(slots_[slot], new UmEvent(msg, wParam, lParam));
  return true;
}

QObject* AppShell::Get(int slot) const {
  if (slot < 0 || slot >= static_cast<int>(slots_.size())) return nullptr;
  std::lock_guard<std::mutex> lock(mutex_);
  return slots_[slot];
}

bool PostUm(int slot, uint32_t msg, uint64_t wParam, int64_t lParam) {
  return AppShell::Instance().Post(slot, msg, wParam, lParam);
}
