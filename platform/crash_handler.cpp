/*
 * Writes a text report when a fatal signal arrives, then lets that signal end the process.
 * installCrashHandler() copies the names into fixed global buffers, stores the UTC offset and
 * warms up backtrace() before it registers onCrash(), which reads those globals without a lock.
 * onCrash() builds the file name, report head and stderr note in Line buffers on its own stack and
 * sends the text out through writeAll(). The alternate stack belongs to one thread:
 * prepareCrashStackForThread() maps it and AltStack removes it when the thread ends.
 */
#include "platform/crash_handler.h"

#include "platform/win_error.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <execinfo.h>
#include <fcntl.h>
#include <filesystem>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <ucontext.h>
#include <unistd.h>

namespace platform {

namespace {

constexpr std::size_t kAltStackBytes = 256 * 1024;
constexpr int kSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};

// Everything the handler needs is prepared here, because the handler may not allocate.
char g_dumpDir[4096];
char g_program[256];
char g_prefix[256];
char g_suffix[64];
bool g_shortYear = false;
long g_utcOffset = 0; // seconds east of UTC at installation
std::atomic<int> g_crashing{0};

// A small append-only buffer on the handler's stack.
class Line {
public:
    void add(const char* s)
    {
        while (*s && len_ < sizeof buf_)
            buf_[len_++] = *s++;
    }
    // Digits go into tmp lowest first and are copied back in reverse, so zeros added up to width
    // land in front: addDec(7, 2) stores '7', '0' and appends "07". A 64-bit value has at most 20
    // digits, so 24 places are enough.
    void addDec(unsigned long long v, int width = 0)
    {
        char tmp[24];
        int n = 0;
        do {
            tmp[n++] = static_cast<char>('0' + v % 10);
            v /= 10;
        } while (v && n < 24);
        while (n < width && n < 24)
            tmp[n++] = '0';
        while (n > 0 && len_ < sizeof buf_)
            buf_[len_++] = tmp[--n];
    }
    void addSigned(long long v)
    {
        if (v < 0) {
            add("-");
            // Negating in unsigned arithmetic gives the right magnitude even for the lowest long
            // long, which has no positive counterpart in the signed type.
            addDec(0ull - static_cast<unsigned long long>(v));
        } else {
            addDec(static_cast<unsigned long long>(v));
        }
    }
    void addHex(uintptr_t v)
    {
        add("0x");
        char tmp[2 * sizeof v];
        int n = 0;
        do {
            tmp[n++] = "0123456789abcdef"[v & 0xF];
            v >>= 4;
        } while (v);
        while (n > 0 && len_ < sizeof buf_)
            buf_[len_++] = tmp[--n];
    }
    const char* data() const { return buf_; }
    std::size_t size() const { return len_; }
    // For use as a path: NUL terminated.
    const char* c_str()
    {
        // The terminator is not counted in len_, so text can still be added afterwards. In a full
        // buffer it replaces the last character.
        buf_[len_ < sizeof buf_ ? len_ : sizeof buf_ - 1] = '\0';
        return buf_;
    }

private:
    char buf_[4608];
    std::size_t len_ = 0;
};

void writeAll(int fd, const char* p, std::size_t n)
{
    // A write may take only part of the data, so the loop advances by what was accepted. EINTR is
    // retried; another error or a zero result ends the output early.
    while (n > 0) {
        const ssize_t w = ::write(fd, p, n);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            return;
        p += w;
        n -= static_cast<std::size_t>(w);
    }
}

const char* signalName(int sig)
{
    switch (sig) {
    case SIGSEGV: return "SIGSEGV";
    case SIGBUS: return "SIGBUS";
    case SIGFPE: return "SIGFPE";
    case SIGILL: return "SIGILL";
    case SIGABRT: return "SIGABRT";
    default: return "signal";
    }
}

// Civil date from days since 1970-01-01 (proleptic Gregorian), without the time-zone code
// that localtime_r would run.
void civilFromDays(long long z, int& y, unsigned& m, unsigned& d)
{
    // Counts from 1 March of year 0, so a leap day comes last in its counted year; (m <= 2) moves
    // January and February into the next one. Day 0 gives z = 719468, era 4, doe 135080, yoe 369,
    // doy 306, mp 10, hence d = 1, m = 1, y = 369 + 1600 + 1 = 1970.
    z += 719468;
    // Division truncates toward zero; taking 146096 off a negative z makes it round down, which
    // keeps doe within 0..146096.
    const long long era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp < 10 ? mp + 3 : mp - 9;
    y = static_cast<int>(yoe + era * 400 + (m <= 2));
}

uintptr_t instructionPointer(void* context)
{
    if (!context)
        return 0;
    [[maybe_unused]] const auto* uc = static_cast<const ucontext_t*>(context);
#if defined(__x86_64__)
    return static_cast<uintptr_t>(uc->uc_mcontext.gregs[REG_RIP]);
#elif defined(__aarch64__)
    return static_cast<uintptr_t>(uc->uc_mcontext.pc);
#else
    return 0;
#endif
}

void onCrash(int sig, siginfo_t* info, void* context)
{
    const int saved = errno;
    // The atomic exchange lets one thread alone see 0, even when two crash together. The flag is
    // not cleared, as the process is about to end.
    if (g_crashing.exchange(1) != 0) {
        for (;;)
            ::pause(); // the first crashing thread ends the process
    }

    const long long now = static_cast<long long>(::time(nullptr)) + g_utcOffset;
    long long days = now / 86400;
    long long secs = now % 86400;
    // The remainder is negative for times before 1970, so a day is borrowed: -1 becomes day -1,
    // second 86399.
    if (secs < 0) {
        secs += 86400;
        --days;
    }
    int year;
    unsigned month, day;
    civilFromDays(days, year, month, day);

    ::mkdir(g_dumpDir, 0755);
    Line path;
    path.add(g_dumpDir);
    path.add("/");
    path.add(g_prefix);
    if (g_shortYear)
        path.addDec(static_cast<unsigned long long>(year >= 2000 ? year - 2000 : year) % 100, 2);
    else
        path.addDec(static_cast<unsigned long long>(year), 4);
    path.addDec(month, 2);
    path.addDec(day, 2);
    path.add("-");
    path.addDec(static_cast<unsigned long long>(secs / 3600), 2);
    path.addDec(static_cast<unsigned long long>(secs / 60 % 60), 2);
    path.addDec(static_cast<unsigned long long>(secs % 60), 2);
    path.add(g_suffix);
    // O_APPEND keeps an earlier report if a second crash yields the same name within one second.
    // When the open fails, the stderr note still goes out.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);

    Line head;
    head.add("Program: ");
    head.add(g_program);
    head.add("\nPid: ");
    head.addSigned(::getpid());
    head.add("\nThread: ");
    head.addSigned(::syscall(SYS_gettid));
    head.add("\nSignal: ");
    head.add(signalName(sig));
    head.add(" (");
    head.addSigned(sig);
    head.add(")\nCode: ");
    head.addSigned(info ? info->si_code : 0);
    head.add("\nAddress: ");
    head.addHex(info ? reinterpret_cast<uintptr_t>(info->si_addr) : 0);
    head.add("\nInstruction: ");
    head.addHex(instructionPointer(context));
    head.add("\nBacktrace:\n");

    void* frames[64];
    const int count = ::backtrace(frames, 64);
    if (fd >= 0) {
        // The head is written before the symbol lookup, so it is already in the file should that
        // lookup fault.
        writeAll(fd, head.data(), head.size());
        ::backtrace_symbols_fd(frames, count, fd);
        writeAll(fd, "\n", 1);
        ::fsync(fd);
        ::close(fd);
    }
    Line note;
    note.add(g_program);
    note.add(": ");
    note.add(signalName(sig));
    note.add(fd >= 0 ? ", crash report " : ", no crash report could be written to ");
    note.add(path.c_str());
    note.add("\n");
    writeAll(STDERR_FILENO, note.data(), note.size());

    // Without the default action back in place, the raised signal would enter onCrash() again,
    // find g_crashing set and pause forever.
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    ::sigaction(sig, &dfl, nullptr);
    errno = saved;
    // Delivered when the handler returns (the signal is blocked until then); for a fault the
    // faulting instruction would raise it again anyway.
    ::raise(sig);
}

struct AltStack {
    void* memory = nullptr;
    ~AltStack()
    {
        if (!memory)
            return;
        // The kernel must let go of the stack before it is unmapped, or a later signal on this
        // thread would run on missing memory.
        stack_t off{};
        off.ss_flags = SS_DISABLE;
        ::sigaltstack(&off, nullptr);
        ::munmap(memory, kAltStackBytes);
    }
};

bool copyText(char* dst, std::size_t cap, const std::string& src)
{
    if (src.size() >= cap)
        return false;
    std::memcpy(dst, src.c_str(), src.size() + 1);
    return true;
}

} // namespace

void prepareCrashStackForThread()
{
    thread_local AltStack stack;
    if (stack.memory)
        return;
    void* mem = ::mmap(nullptr, kAltStackBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mem == MAP_FAILED)
        return;
    stack_t ss{};
    ss.ss_sp = mem;
    ss.ss_size = kAltStackBytes;
    if (::sigaltstack(&ss, nullptr) != 0) {
        ::munmap(mem, kAltStackBytes);
        return;
    }
    // Set only after registration succeeded, so the destructor has nothing to undo after a failure
    // and a later call tries again.
    stack.memory = mem;
}

uint32_t installCrashHandler(const std::string& dumpDir, const std::string& program)
{
    // The prefix is one character longer than the program name and must fit g_prefix, which limits
    // program to 254 characters here.
    return installCrashHandler(dumpDir, CrashReportName{program, program + "-", false, ".txt"});
}

uint32_t installCrashHandler(const std::string& dumpDir, const CrashReportName& name)
{
    auto plain = [](const std::string& s) { return s.find('/') == std::string::npos; };
    // Holding back 600 bytes limits the folder to 3495 characters. With a slash, a prefix of 255,
    // a stamp of 15 and a suffix of 63 the path reaches 3829, which fits Line's 4608.
    if (dumpDir.empty() || name.program.empty() || !plain(name.program) || !plain(name.prefix) ||
        !plain(name.suffix) || !copyText(g_dumpDir, sizeof g_dumpDir - 600, dumpDir) ||
        !copyText(g_program, sizeof g_program, name.program) || !copyText(g_prefix, sizeof g_prefix, name.prefix) ||
        !copyText(g_suffix, sizeof g_suffix, name.suffix))
        return kErrorInvalidParameter;
    g_shortYear = name.shortYear;
    std::error_code ec;
    std::filesystem::create_directories(dumpDir, ec);
    if (ec)
        return errnoToWin32ForPath(ec.value(), dumpDir);

    const time_t now = ::time(nullptr);
    struct tm local {};
    ::localtime_r(&now, &local);
    g_utcOffset = local.tm_gmtoff;

    // The first backtrace() loads the unwinder, which allocates: do it here, not in the handler.
    void* warm[4];
    ::backtrace(warm, 4);

    prepareCrashStackForThread();
    struct sigaction sa {};
    sa.sa_sigaction = &onCrash;
    sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&sa.sa_mask);
    // Blocking the whole set while onCrash() runs keeps a second crash signal on the same thread
    // from interrupting a half-written report.
    for (int sig : kSignals)
        sigaddset(&sa.sa_mask, sig);
    for (int sig : kSignals)
        if (::sigaction(sig, &sa, nullptr) != 0)
            return errnoToWin32(errno);
    return kErrorSuccess;
}

} // namespace platform
