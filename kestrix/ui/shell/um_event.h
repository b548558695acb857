// UmEvent: a posted window message (number, wParam, lParam) as one Qt event type, so code
// that posts messages keeps the program's numbers (um_messages.h).
//
// Contract: UmEvent::EventType() is registered once per process; a receiver handles the
// message in event() when event->type() == UmEvent::EventType(). PostUmTo(target, ...) posts
// to an object the caller knows is alive (UI thread); from other threads post through
// AppShell (app_shell.h), which knows whether the target still exists.
//
// Thread-safety: EventType() is safe from any thread; PostUmTo only on the target's thread.
#pragma once

#include <cstdint>

#include <QEvent>

class QObject;

class UmEvent : public QEvent {
 public:
  UmEvent(uint32_t msg, uint64_t wParam, int64_t lParam);
  ~UmEvent() override;
  static QEvent::Type EventType();
  // The message of e, or nullptr when e is no UmEvent.
  static const UmEvent* From(const QEvent* e);

  uint32_t msg;
  uint64_t wParam;
  int64_t lParam;
};

void PostUmTo(QObject* target, uint32_t msg, uint64_t wParam = 0, int64_t lParam = 0);
