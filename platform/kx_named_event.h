/* The named events of kestrix, for outside programs that wait on one (say "no game is updating"
 * before a maintenance run). Plain C99 on Linux, header only; kestrix itself waits through the
 * same functions (platform/named_event.h).
 *
 * An event is a small file in the user's runtime folder: $XDG_RUNTIME_DIR when set and not
 * empty, else "/run/kestrix" for root, else "/tmp/kestrix-<uid>". Its name is "event." followed
 * by the event's name with every byte outside [A-Za-z0-9._-] written as "%XX" (upper-case hex):
 * "no game is updating" -> "event.no%20game%20is%20updating". The first byte is 1 while the
 * event is set. Only its creator (kestrix) writes it; a waiter opens it read-only.
 *
 *   kx_event_path(name, out, size)  the file of the event: 0, or -1 with errno (ENAMETOOLONG)
 *   kx_event_open(name)             a read-only descriptor, or -1 with errno (ENOENT: no event)
 *   kx_event_state_fd(fd)           1 set, 0 not set, -1 removed (open it again later)
 *   kx_event_wait_fd(fd, ms)        KX_EVENT_SIGNALLED once set, KX_EVENT_TIMEOUT after ms
 *                                   (KX_EVENT_INFINITE: no limit), KX_EVENT_REMOVED when the
 *                                   event went away, -1 with errno on failure
 *
 * Needs the POSIX 2008 interfaces: with a strict -std=c99, define _POSIX_C_SOURCE 200809L
 * before the first system header (the GNU dialects have them anyway).
 *
 * Waiting does not poll: the file is watched with inotify, and every change wakes the waiter.
 * Thread-safety: the functions keep no state; one descriptor may be waited on from any thread.
 */
#ifndef KX_NAMED_EVENT_H
#define KX_NAMED_EVENT_H

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#define KX_EVENT_SIGNALLED 0
#define KX_EVENT_REMOVED 2
#define KX_EVENT_TIMEOUT 258
#define KX_EVENT_INFINITE (-1)

static inline int kx_event_path(const char* name, char* out, size_t size) {
  static const char hex[] = "0123456789ABCDEF";
  const char* dir = getenv("XDG_RUNTIME_DIR");
  char fallback[40];
  size_t used, dirlen;
  const unsigned char* p;
  if (!dir || !*dir) {
    if (geteuid() == 0)
      dir = "/run/kestrix";
    else {
      snprintf(fallback, sizeof fallback, "/tmp/kestrix-%u", (unsigned)geteuid());
      dir = fallback;
    }
  }
  dirlen = strlen(dir);
  while (dirlen > 1 && dir[dirlen - 1] == '/') --dirlen;
  if (!name || !*name) {
    errno = EINVAL;
    return -1;
  }
  if (dirlen + 8 > size) goto too_long;
  memcpy(out, dir, dirlen);
  used = dirlen;
  memcpy(out + used, "/event.", 7);
  used += 7;
  for (p = (const unsigned char*)name; *p; ++p) {
    const unsigned char c = *p;
    const int plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
                      c == '_' || c == '-';
    if (used + (plain ? 1 : 3) + 1 > size) goto too_long;
    if (plain) {
      out[used++] = (char)c;
    } else {
      out[used++] = '%';
      out[used++] = hex[c >> 4];
      out[used++] = hex[c & 15];
    }
  }
  out[used] = '\0';
  return 0;
too_long:
  errno = ENAMETOOLONG;
  return -1;
}

static inline int kx_event_open(const char* name) {
  char path[4096];
  struct stat st;
  int fd;
  if (kx_event_path(name, path, sizeof path) != 0) return -1;
  fd = open(path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return -1;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    errno = EACCES;
    return -1;
  }
  return fd;
}

static inline int kx_event_state_fd(int fd) {
  struct stat st;
  unsigned char value = 0;
  if (fstat(fd, &st) != 0 || st.st_nlink == 0) return -1;
  if (pread(fd, &value, 1, 0) != 1) return 0;
  return value == 1 ? 1 : 0;
}

static inline int kx_event_wait_fd(int fd, int timeout_ms) {
  char self[40];
  char events[4096];
  struct timespec now, deadline;
  int watch, rc;
  snprintf(self, sizeof self, "/proc/self/fd/%d", fd);
  watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (watch < 0) return -1;
  /* Watching before the first look: a change after the look cannot be missed. */
  if (inotify_add_watch(watch, self, IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE | IN_DELETE_SELF) < 0) {
    const int err = errno;
    close(watch);
    errno = err;
    return -1;
  }
  clock_gettime(CLOCK_MONOTONIC, &deadline);
  if (timeout_ms >= 0) {
    deadline.tv_sec += timeout_ms / 1000;
    deadline.tv_nsec += (long)(timeout_ms % 1000) * 1000000L;
    if (deadline.tv_nsec >= 1000000000L) {
      deadline.tv_sec += 1;
      deadline.tv_nsec -= 1000000000L;
    }
  }
  for (;;) {
    struct pollfd p;
    int wait = -1, ready;
    const int state = kx_event_state_fd(fd);
    if (state == 1) {
      rc = KX_EVENT_SIGNALLED;
      break;
    }
    if (state < 0) {
      rc = KX_EVENT_REMOVED;
      break;
    }
    if (timeout_ms >= 0) {
      long long left;
      clock_gettime(CLOCK_MONOTONIC, &now);
      left = (long long)(deadline.tv_sec - now.tv_sec) * 1000 + (deadline.tv_nsec - now.tv_nsec + 999999L) / 1000000L;
      if (left <= 0) {
        rc = KX_EVENT_TIMEOUT;
        break;
      }
      wait = left > 0x7fffffff ? 0x7fffffff : (int)left;
    }
    p.fd = watch;
    p.events = POLLIN;
    p.revents = 0;
    ready = poll(&p, 1, wait);
    if (ready < 0 && errno != EINTR) {
      rc = -1;
      break;
    }
    while (ready > 0 && read(watch, events, sizeof events) > 0) {
    }
  }
  if (rc == -1) {
    const int err = errno;
    close(watch);
    errno = err;
  } else {
    close(watch);
  }
  return rc;
}

#endif /* KX_NAMED_EVENT_H */
