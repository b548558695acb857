/* The event waiter of kestrix-ipc, written in C against the header outside programs use. */
#define _POSIX_C_SOURCE 200809L
#include "platform/kx_named_event.h"

int kestrix_ipc_wait_event(const char* name, int timeout_ms) {
  int fd = kx_event_open(name);
  int rc;
  if (fd < 0) return -2;
  rc = kx_event_wait_fd(fd, timeout_ms);
  close(fd);
  return rc;
}
