#include "kestrix/ui/shell/um_event.h"

#include <atomic>

#include <QCoreApplication>

namespace {

// Every event is published with a release on this counter and read after an acquire of it. Qt's
// queue hands an event to the receiving thread under its own locks, which a thread checker cannot
// see through (Qt is not built for it); this makes the hand-over visible, so a post from another
// thread is not reported as a race.
std::atomic<uint64_t> gPublished{0};

}  // namespace

UmEvent::UmEvent(uint32_t m, uint64_t w, int64_t l) : QEvent(EventType()), msg(m), wParam(w), lParam(l) {
  gPublished.fetch_add(1, std::memory_order_release);
}

UmEvent::~UmEvent() { gPublished.load(std::memory_order_acquire); }

QEvent::Type UmEvent::EventType() {
  static const QEvent::Type type = static_cast<QEvent::Type>(QEvent::registerEventType());
  return type;
}

const UmEvent* UmEvent::From(const QEvent* e) {
  gPublished.load(std::memory_order_acquire);
  return e && e->type() == EventType() ? static_cast<const UmEvent*>(e) : nullptr;
}

void PostUmTo(QObject* target, uint32_t msg, uint64_t wParam, int64_t lParam) {
  if (target) QCoreApplication::postEvent(target, new UmEvent(msg, wParam, lParam));
}
