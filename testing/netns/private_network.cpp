/*
 * Moves the process into its own network namespace and brings loopback up there, falling back from
 * a user namespace to a network namespace alone. The outcome is kept in one flag, set only once
 * loopback is up, and the port queries read it.
 */
#include "testing/netns/private_network.h"

#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

namespace testing {

namespace {

std::atomic<bool> g_private{false};

bool writeFile(const char* path, const std::string& text) {
  int fd = open(path, O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  // The kernel takes an id map in a single write, so a short write counts as failure and is not
  // continued.
  bool ok = write(fd, text.data(), text.size()) == ssize_t(text.size());
  close(fd);
  return ok;
}

bool loopbackUp() {
  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  ifreq ifr{};
  std::strncpy(ifr.ifr_name, "lo", IFNAMSIZ - 1);
  bool ok = ioctl(fd, SIOCGIFFLAGS, &ifr) == 0;
  if (ok) {
    // lo starts down in a new namespace. The flags were read first so that the others are kept.
    ifr.ifr_flags = short(ifr.ifr_flags | IFF_UP | IFF_RUNNING);
    ok = ioctl(fd, SIOCSIFFLAGS, &ifr) == 0;
  }
  close(fd);
  return ok;
}

}  // namespace

bool enterPrivateNetwork() {
  const uid_t uid = getuid();
  const gid_t gid = getgid();
  if (unshare(CLONE_NEWUSER | CLONE_NEWNET) == 0) {
    // Keep our own ids inside the namespace; setgroups must be denied before an unprivileged
    // process may write its gid map.
    writeFile("/proc/self/setgroups", "deny");
    // For uid 1000 the line "1000 1000 1" maps that one id to itself. A failure here is only
    // reported; loopbackUp below decides the result.
    if (!writeFile("/proc/self/uid_map", std::to_string(uid) + " " + std::to_string(uid) + " 1\n") ||
        !writeFile("/proc/self/gid_map", std::to_string(gid) + " " + std::to_string(gid) + " 1\n")) {
      std::fprintf(stderr, "private network: cannot write the id maps: %s\n", std::strerror(errno));
    }
  } else {
    // Kept because the second unshare may overwrite errno.
    const int userErr = errno;
    // A privileged process may still get a network namespace without a user namespace.
    if (unshare(CLONE_NEWNET) != 0) {
      std::fprintf(stderr,
                   "private network: not permitted (%s); tests run in the shared network on "
                   "ephemeral ports\n",
                   std::strerror(userErr));
      return false;
    }
  }
  if (!loopbackUp()) {
    std::fprintf(stderr, "private network: cannot bring lo up: %s\n", std::strerror(errno));
    return false;
  }
  g_private = true;
  return true;
}

bool inPrivateNetwork() { return g_private; }

uint16_t testPort(uint16_t fixed) { return g_private ? fixed : 0; }

}  // namespace testing
