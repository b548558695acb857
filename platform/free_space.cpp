#include "platform/free_space.h"

#include "platform/win_error.h"

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <sys/statvfs.h>

namespace platform {

namespace {

FreeBytesHook& hook()
{
    static FreeBytesHook h;
    return h;
}

bool fromEnvironment(uint64_t& out)
{
    const char* env = std::getenv("KX_FREE_BYTES");
    if (!env || !*env)
        return false;
    const char* end = env + std::strlen(env);
    uint64_t value = 0;
    const auto [ptr, ec] = std::from_chars(env, end, value);
    if (ec != std::errc() || ptr != end)
        return false;
    out = value;
    return true;
}

} // namespace

void setFreeBytesHookForTest(FreeBytesHook h)
{
    hook() = std::move(h);
}

uint32_t queryFreeBytes(const std::string& path, uint64_t& out)
{
    out = 0;
    if (const auto& h = hook())
        return h(path, out);
    if (fromEnvironment(out))
        return kErrorSuccess;
    struct statvfs st {};
    if (::statvfs(path.c_str(), &st) != 0)
        return errnoToWin32ForPath(errno, path);
    out = static_cast<uint64_t>(st.f_bavail) * static_cast<uint64_t>(st.f_frsize);
    return kErrorSuccess;
}

uint64_t freeBytes(const std::string& path)
{
    uint64_t out = 0;
    queryFreeBytes(path, out);
    return out;
}

} // namespace platform
