/*
 * Forwards the flat vnet_* calls to one process-wide Instance. vnet_startup reads the settings,
 * starts an instance and stores it in the slot behind current(); vnet_cleanup ends and destroys
 * it. In between, the socket calls go through onInstance, which turns an empty slot into -1 with
 * the error code set, while the state and peer-info calls answer an empty slot with a plain value.
 * The slot has no lock, so startup and cleanup must not overlap other calls.
 */
#include "swarmelconn/vnet.h"

#include <memory>

#include "platform/paths.h"
#include "platform/win_error.h"
#include "swarmelconn/config.h"
#include "swarmelconn/instance.h"

using swarmelconn::Instance;

namespace {

// A function-local static is built on first use, so it does not depend on initialisation order
// across source files. It is returned by reference because startup and cleanup replace the pointer
// itself.
std::unique_ptr<Instance>& current() {
  static std::unique_ptr<Instance> instance;
  return instance;
}

// Runs `call` on the instance, or fails with 10093 when there is none.
template <typename F>
int onInstance(F call) {
  Instance* i = current().get();
  if (!i) {
    swarmelconn::setLastError(platform::kWsaNotInitialised);
    return -1;
  }
  return call(*i);
}

}  // namespace

uint32_t vnet_startup(const char* iniPath) {
  // With an instance already running this succeeds at once and iniPath is ignored; other settings
  // take effect only after vnet_cleanup.
  if (current()) return 0;
  std::string path = iniPath ? iniPath : platform::joinPath(platform::programDir(), "appdata/conf/vnet.ini");
  swarmelconn::Config config;
  // Invalid keys are logged and keep their defaults: the engine still starts.
  swarmelconn::loadConfig(path, config);
  auto instance = std::make_unique<Instance>(config);
  // The slot is filled only after start() returns 0. On an error the local pointer destroys the
  // instance and the slot stays empty, so a later vnet_startup tries again from the beginning.
  if (uint32_t rc = instance->start()) return rc;
  current() = std::move(instance);
  return 0;
}

void vnet_cleanup() {
  // The slot stays filled while cleanup() runs; reset() then destroys the instance. With an empty
  // slot both steps do nothing, so a repeated call is harmless.
  if (current()) current()->cleanup();
  current().reset();
}

Instance* vnet_instance() { return current().get(); }

uint32_t vnet_last_error() { return swarmelconn::lastError(); }

void vnet_setserver(uint32_t server, uint32_t local, uint32_t reserved, uint32_t clear) {
  // The 0 only satisfies onInstance's int result, which is dropped here; a missing instance shows
  // up only in vnet_last_error().
  onInstance([&](Instance& i) {
    i.setServer(server, local, reserved, clear);
    return 0;
  });
}

int vnet_login(const swarmelconn::BUDDYITEM* item, const char* name, const char16_t* secret) {
  if (!item) return -1;
  return onInstance([&](Instance& i) { return i.login(*item, name, secret); });
}

uint32_t vnet_state() {
  // Having no instance is an ordinary state here, so this bypasses onInstance and leaves the last
  // error alone.
  Instance* i = current().get();
  return i ? i->state() : swarmelconn::kStateOff;
}

int vnet_logoff() {
  return onInstance([](Instance& i) { return i.logoff(); });
}

int vnet_listen(uint16_t virtualPort, platform::CompletionPort* port, uintptr_t key,
                swarmelconn::AcceptCallback callback, void* context) {
  return onInstance([&](Instance& i) { return i.listen(virtualPort, port, key, callback, context); });
}

int vnet_connectpeer(uint64_t node, uint16_t virtualPort, uint32_t mode, platform::CompletionPort* port,
                     uintptr_t key, swarmelconn::VOverlapped* overlapped) {
  return onInstance([&](Instance& i) { return i.connectPeer(node, virtualPort, mode, port, key, overlapped); });
}

int vnet_iobind(int64_t socket, platform::CompletionPort* port, uintptr_t key) {
  return onInstance([&](Instance& i) { return i.ioBind(socket, port, key); });
}

int vnet_vrecv(int64_t socket, char* buffer, uint32_t length, swarmelconn::VOverlapped* overlapped) {
  return onInstance([&](Instance& i) { return i.vrecv(socket, buffer, length, overlapped); });
}

int vnet_vsend(int64_t socket, const char* buffer, uint32_t length, swarmelconn::VOverlapped* overlapped) {
  return onInstance([&](Instance& i) { return i.vsend(socket, buffer, length, overlapped); });
}

int vnet_vsend(int64_t socket, const swarmelconn::VBuf* buffers, uint32_t count,
               swarmelconn::VOverlapped* overlapped) {
  return onInstance([&](Instance& i) { return i.vsend(socket, buffers, count, overlapped); });
}

int vnet_getsockname(int64_t socket, sockaddr* name, socklen_t* length) {
  return onInstance([&](Instance& i) { return i.getSockName(socket, name, length); });
}

int vnet_get_peerinfo(swarmelconn::BUDDYITEMEX* item) {
  // 0 means "not filled", so a null record and a missing instance both give 0; -1 would look like
  // success to a caller testing for non-zero.
  if (!item) return 0;
  Instance* i = current().get();
  return i ? i->getPeerInfo(*item) : 0;
}

int vnet_set_peerinfo(const swarmelconn::BUDDYITEMEX* item) {
  if (!item) return 0;
  Instance* i = current().get();
  return i ? i->setPeerInfo(*item) : 0;
}

int vnet_closevsocket(int64_t socket) {
  return onInstance([&](Instance& i) { return i.closeSocket(socket); });
}

void vnet_shutdown() {
  if (Instance* i = current().get()) i->shutdown();
}

void vnet_free_accepted(swarmelconn::AcceptedConnection* record) { swarmelconn::freeAccepted(record); }
