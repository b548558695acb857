#include "kestrix/ui/shell/um_event.h"

#include <QCoreApplication>

UmEvent::UmEvent(uint32_t m, uint64_t w, int64_t l) : QEvent(EventType()), msg(m), wParam(w), lParam(l) {}

QEvent::Type UmEvent::EventType() {
  static const QEvent::Type type = static_cast<QEvent::Type>(QEvent::registerEventType());
  return type;
}

const UmEvent* UmEvent::From(const QEvent* e) {
  return e && e->type() == EventType() ? static_cast<const UmEvent*>(e) : nullptr;
}

void PostUmTo(QObject* target, uint32_t msg, uint64_t wParam, int64_t lParam) {
  if (target) QCoreApplication::postEvent(target, new UmEvent(msg, wParam, lParam));
}
