// The connection library's calls as the transfer service makes them, over one process-wide
// instance (see instance.h for what each call guarantees).
//
//  vnet_startup(ini)        reads [NET] of the vnet.ini named (NULL: appdata/conf/vnet.ini beside
//                           the program) and starts the instance; 0 or an error code
//  vnet_cleanup()           joins the I/O thread and ends the instance
//  every other call         as Instance; without a started instance it fails with 10093
//
// Failures return -1 (SOCKET_ERROR) with the code in vnet_last_error() of the calling thread;
// vnet_get_peerinfo returns non-zero when it filled the record.
//
// Thread-safety: any thread, except that vnet_startup and vnet_cleanup must not race each other
// or any other call.
#pragma once

#include <sys/socket.h>

#include <cstdint>

#include "platform/completion_port.h"
#include "swarmelconn/vnet_types.h"

namespace swarmelconn {
class Instance;
}

uint32_t vnet_startup(const char* iniPath);
void vnet_cleanup();
// The process-wide instance, or nullptr (tests and tools).
swarmelconn::Instance* vnet_instance();

uint32_t vnet_last_error();
void vnet_setserver(uint32_t server, uint32_t local, uint32_t reserved, uint32_t clear);
int vnet_login(const swarmelconn::BUDDYITEM* item, const char* name, const char16_t* secret);
uint32_t vnet_state();
int vnet_logoff();
int vnet_listen(uint16_t virtualPort, platform::CompletionPort* port, uintptr_t key,
                swarmelconn::AcceptCallback callback, void* context);
int vnet_connectpeer(uint64_t node, uint16_t virtualPort, uint32_t mode, platform::CompletionPort* port,
                     uintptr_t key, swarmelconn::VOverlapped* overlapped);
int vnet_iobind(int64_t socket, platform::CompletionPort* port, uintptr_t key);
int vnet_vrecv(int64_t socket, char* buffer, uint32_t length, swarmelconn::VOverlapped* overlapped);
int vnet_vsend(int64_t socket, const char* buffer, uint32_t length, swarmelconn::VOverlapped* overlapped);
int vnet_vsend(int64_t socket, const swarmelconn::VBuf* buffers, uint32_t count,
               swarmelconn::VOverlapped* overlapped);
int vnet_getsockname(int64_t socket, sockaddr* name, socklen_t* length);
int vnet_get_peerinfo(swarmelconn::BUDDYITEMEX* item);
int vnet_set_peerinfo(const swarmelconn::BUDDYITEMEX* item);
int vnet_closevsocket(int64_t socket);
void vnet_shutdown();
void vnet_free_accepted(swarmelconn::AcceptedConnection* record);
