/*
 * Both queries go through one helper that tries three sources in turn: the hook of its kind, an
 * environment override, then statvfs. The hooks are function-local statics without a lock. The
 * shorthand forms drop the error code and depend on the helper zeroing the result before it asks
 * any source.
 */
#include "platform/free_space.h"

#include "platform/win_error.h"

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <sys/statvfs.h>

namespace platform {

namespace {

bool fromEnvironment(uint64_t& out)
{
    const char* env = std::getenv("KX_FREE_BYTES");
    if (!env || !*env)
        return false;
    const char* end = env + std::strlen(env);
    uint64_t value = 0;
    const auto [ptr, ec] = std::from_chars(env, end, value);
    // The whole text must be one number: "12k" stops at 'k', so ptr falls short of end and the
    // variable counts as unset. A value above 64 bits fails through ec.
    if (ec != std::errc() || ptr != end)
        return false;
    out = value;
    return true;
}

FreeBytesHook& hook()
{
    static FreeBytesHook h;
    return h;
}

FreeBytesHook& totalHook()
{
    static FreeBytesHook h;
    return h;
}

// One statvfs for both figures: f_bavail is the caller's share, f_bfree the volume's.
uint32_t query(const FreeBytesHook& h, bool total, const std::string& path, uint64_t& out)
{
    out = 0;
    if (h)
        return h(path, out);
    if (fromEnvironment(out))
        return kErrorSuccess;
    struct statvfs st {};
    if (::statvfs(path.c_str(), &st) != 0)
        return errnoToWin32ForPath(errno, path);
    // Both counts are in units of f_frsize. Widening before the multiplication keeps large volumes
    // from overflowing a narrower type.
    out = static_cast<uint64_t>(total ? st.f_bfree : st.f_bavail) * static_cast<uint64_t>(st.f_frsize);
    return kErrorSuccess;
}

} // namespace

void setFreeBytesHookForTest(FreeBytesHook h)
{
    hook() = std::move(h);
}

uint32_t queryFreeBytes(const std::string& path, uint64_t& out)
{
    return query(hook(), false, path, out);
}

uint64_t freeBytes(const std::string& path)
{
    uint64_t out = 0;
    queryFreeBytes(path, out);
    return out;
}

void setTotalFreeBytesHookForTest(FreeBytesHook h)
{
    totalHook() = std::move(h);
}

uint32_t queryTotalFreeBytes(const std::string& path, uint64_t& out)
{
    return query(totalHook(), true, path, out);
}

uint64_t totalFreeBytes(const std::string& path)
{
    uint64_t out = 0;
    queryTotalFreeBytes(path, out);
    return out;
}

} // namespace platform
