// AppShell: the process-wide registry of the main window and its five pages, the one way any
// thread reaches them with a message.
//
// Contract:
//  - Slots: kMainWindow and the pages 0 to 4 (page order of the main window's tabs).
//  - Register(slot, object) puts the object in the slot (replacing whatever was there);
//    Unregister(object) clears every slot holding it. An object leaves the registry before it
//    dies: hold a ShellRegistration as a member (its destructor runs before the QObject base
//    is torn down, and Qt drops events still queued for a destroyed object).
//  - Post(slot, msg, w, l) queues a UmEvent to the slot's object and returns true; an empty
//    slot (no window, or one being destroyed) takes nothing and returns false, as a post to a
//    missing window does nothing.
//  - Get(slot): the object in the slot or nullptr; meaningful on the UI thread, which is the
//    only one that registers and destroys.
//
// Thread-safety: every member is safe from any thread; Post holds the registry mutex while it
// queues the event, and Unregister takes the same mutex, so no post reaches a dead object.
#pragma once

#include <array>
#include <cstdint>
#include <mutex>

class QObject;

class AppShell {
 public:
  enum Slot : int { kMainWindow = 0, kPage0 = 1, kPageCount = 5 };
  static constexpr int PageSlot(int page) { return kPage0 + page; }

  static AppShell& Instance();

  void Register(int slot, QObject* object);
  void Unregister(QObject* object);
  bool Post(int slot, uint32_t msg, uint64_t wParam = 0, int64_t lParam = 0);
  QObject* Get(int slot) const;

 private:
  mutable std::mutex mutex_;
  std::array<QObject*, 1 + kPageCount> slots_{};
};

// Post to the registry's slot (AppShell::Instance().Post).
bool PostUm(int slot, uint32_t msg, uint64_t wParam = 0, int64_t lParam = 0);

// Registers an object for its lifetime; declare it as a member of the registered object.
class ShellRegistration {
 public:
  ShellRegistration(int slot, QObject* object) : object_(object) { AppShell::Instance().Register(slot, object); }
  ~ShellRegistration() { AppShell::Instance().Unregister(object_); }
  ShellRegistration(const ShellRegistration&) = delete;
  ShellRegistration& operator=(const ShellRegistration&) = delete;

 private:
  QObject* object_;
};
