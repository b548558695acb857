#include "platform/text.h"

#include <cerrno>
#include <cstdint>
#include <iconv.h>
#include <stdexcept>

namespace platform {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Decodes one code point at s[i]. Returns the code point, or kInvalid after advancing i past
// the maximal invalid subsequence.
constexpr char32_t kInvalid = 0xFFFFFFFF;

char32_t decodeUtf8(std::string_view s, std::size_t& i)
{
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char b0 = byte(i);
    if (b0 < 0x80) {
        ++i;
        return b0;
    }
    int need;
    unsigned char lo = 0x80, hi = 0xBF; // allowed range of the second byte
    char32_t cp;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        need = 1;
        cp = b0 & 0x1F;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        need = 2;
        cp = b0 & 0x0F;
        if (b0 == 0xE0)
            lo = 0xA0;
        else if (b0 == 0xED)
            hi = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        need = 3;
        cp = b0 & 0x07;
        if (b0 == 0xF0)
            lo = 0x90;
        else if (b0 == 0xF4)
            hi = 0x8F;
    } else {
        ++i;
        return kInvalid;
    }
    ++i;
    for (int k = 0; k < need; ++k) {
        if (i >= s.size())
            return kInvalid;
        const unsigned char b = byte(i);
        if (b < lo || b > hi)
            return kInvalid; // this byte starts the next attempt
        cp = (cp << 6) | (b & 0x3F);
        lo = 0x80;
        hi = 0xBF;
        ++i;
    }
    return cp;
}

// Writes cp at out and returns the end; UTF-16 takes no more units than UTF-8 takes bytes, and
// UTF-8 no more than three bytes per UTF-16 unit, so the callers size their buffers once.
char16_t* putUtf16(char16_t* out, char32_t cp)
{
    if (cp < 0x10000) {
        *out++ = static_cast<char16_t>(cp);
    } else {
        cp -= 0x10000;
        *out++ = static_cast<char16_t>(0xD800 + (cp >> 10));
        *out++ = static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
    }
    return out;
}

char* putUtf8(char* out, char32_t cp)
{
    if (cp < 0x80) {
        *out++ = static_cast<char>(cp);
    } else if (cp < 0x800) {
        *out++ = static_cast<char>(0xC0 | (cp >> 6));
        *out++ = static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        *out++ = static_cast<char>(0xE0 | (cp >> 12));
        *out++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        *out++ = static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        *out++ = static_cast<char>(0xF0 | (cp >> 18));
        *out++ = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        *out++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        *out++ = static_cast<char>(0x80 | (cp & 0x3F));
    }
    return out;
}

// Decodes one code point of UTF-16 at s[i]; an unpaired surrogate gives kInvalid.
char32_t decodeUtf16(std::u16string_view s, std::size_t& i)
{
    const char16_t u = s[i++];
    if (u < 0xD800 || u > 0xDFFF)
        return u;
    if (u <= 0xDBFF && i < s.size() && s[i] >= 0xDC00 && s[i] <= 0xDFFF) {
        const char16_t low = s[i++];
        return 0x10000 + ((static_cast<char32_t>(u - 0xD800) << 10) | (low - 0xDC00));
    }
    return kInvalid;
}

template <bool Strict>
std::optional<std::u16string> toUtf16(std::string_view utf8)
{
    std::u16string out(utf8.size(), u'\0');
    char16_t* end = out.data();
    for (std::size_t i = 0; i < utf8.size();) {
        const auto b = static_cast<unsigned char>(utf8[i]);
        if (b < 0x80) { // catalogue texts are mostly ASCII or three-byte characters
            *end++ = b;
            ++i;
            continue;
        }
        if (b >= 0xE1 && b <= 0xEF && b != 0xED && i + 2 < utf8.size()) {
            // These lead bytes take any continuation bytes: no overlong form, no surrogate.
            const auto c1 = static_cast<unsigned char>(utf8[i + 1]);
            const auto c2 = static_cast<unsigned char>(utf8[i + 2]);
            if ((c1 & 0xC0) == 0x80 && (c2 & 0xC0) == 0x80) {
                *end++ = static_cast<char16_t>(((b & 0x0F) << 12) | ((c1 & 0x3F) << 6) | (c2 & 0x3F));
                i += 3;
                continue;
            }
        }
        char32_t cp = decodeUtf8(utf8, i);
        if (cp == kInvalid) {
            if constexpr (Strict)
                return std::nullopt;
            cp = kReplacement;
        }
        end = putUtf16(end, cp);
    }
    out.resize(static_cast<std::size_t>(end - out.data()));
    return out;
}

template <bool Strict>
std::optional<std::string> toUtf8(std::u16string_view utf16)
{
    std::string out(utf16.size() * 3, '\0');
    char* end = out.data();
    for (std::size_t i = 0; i < utf16.size();) {
        char32_t cp = decodeUtf16(utf16, i);
        if (cp == kInvalid) {
            if constexpr (Strict)
                return std::nullopt;
            cp = kReplacement;
        }
        end = putUtf8(end, cp);
    }
    out.resize(static_cast<std::size_t>(end - out.data()));
    return out;
}

// One iconv descriptor per thread and direction: a descriptor keeps shift state and must not
// be shared between threads.
class Converter {
public:
    Converter(const char* to, const char* from) : cd_(::iconv_open(to, from))
    {
        if (cd_ == reinterpret_cast<iconv_t>(-1))
            throw std::runtime_error(std::string("iconv_open failed: ") + from + " -> " + to);
    }
    ~Converter() { ::iconv_close(cd_); }
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;

    // Converts `in`; on an input sequence it cannot take, calls onBad(in, pos, out) which must
    // append a substitute and return how many input bytes to skip (at least 1).
    template <typename OnBad>
    std::string run(std::string_view in, OnBad onBad)
    {
        ::iconv(cd_, nullptr, nullptr, nullptr, nullptr);
        std::string out;
        out.reserve(in.size() * 2 + 16);
        std::size_t pos = 0;
        char buf[4096];
        while (pos < in.size()) {
            char* src = const_cast<char*>(in.data() + pos);
            std::size_t srcLeft = in.size() - pos;
            char* dst = buf;
            std::size_t dstLeft = sizeof buf;
            const std::size_t r = ::iconv(cd_, &src, &srcLeft, &dst, &dstLeft);
            const int err = errno;
            out.append(buf, static_cast<std::size_t>(dst - buf));
            pos = static_cast<std::size_t>(src - in.data());
            if (r != static_cast<std::size_t>(-1))
                break;
            if (err == E2BIG)
                continue;
            ::iconv(cd_, nullptr, nullptr, nullptr, nullptr);
            pos += onBad(in, pos, out);
        }
        return out;
    }

private:
    iconv_t cd_;
};

} // namespace

std::u16string utf8ToUtf16(std::string_view utf8)
{
    return *toUtf16<false>(utf8);
}

std::string utf16ToUtf8(std::u16string_view utf16)
{
    return *toUtf8<false>(utf16);
}

std::optional<std::u16string> utf8ToUtf16Strict(std::string_view utf8)
{
    return toUtf16<true>(utf8);
}

std::optional<std::string> utf16ToUtf8Strict(std::u16string_view utf16)
{
    return toUtf8<true>(utf16);
}

std::string utf8ToGbk(std::string_view utf8)
{
    thread_local Converter conv("GBK", "UTF-8");
    const std::string clean = utf16ToUtf8(utf8ToUtf16(utf8));
    return conv.run(clean, [](std::string_view in, std::size_t pos, std::string& out) -> std::size_t {
        out.push_back('?');
        std::size_t i = pos;
        decodeUtf8(in, i); // the input is valid UTF-8 here: skip the one character GBK lacks
        return i - pos;
    });
}

std::string gbkToUtf8(std::string_view gbk)
{
    thread_local Converter conv("UTF-8", "GBK");
    return conv.run(gbk, [](std::string_view, std::size_t, std::string& out) -> std::size_t {
        out.append("\xEF\xBF\xBD");
        return 1;
    });
}

} // namespace platform
