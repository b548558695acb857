/*
 * Searchable initials come out of UTF-8 text in two steps: ToGb2312 fills a fixed, zero-terminated
 * GB2312 buffer, and GetPinyinInitials walks that buffer, turning byte pairs into letters. Level-1
 * characters are sorted by pinyin, so a short list of range starts is enough for them; level-2
 * characters need a table with one letter each. The conversion's output is usable even when it
 * reports failure, because the part converted so far stays terminated.
 */
#include "kestrix/ui/search/pinyin_initials.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <iconv.h>

#include "kestrix/common/log.h"

namespace {

struct Boundary {
  int code;
  char letter;
};

// First zone-position code of each initial among the level-1 characters, which GB2312 orders
// by pinyin.
constexpr Boundary kLevel1[] = {
    {1601, 'a'}, {1637, 'b'}, {1833, 'c'}, {2078, 'd'}, {2274, 'e'}, {2302, 'f'}, {2433, 'g'}, {2594, 'h'},
    {2787, 'j'}, {3106, 'k'}, {3212, 'l'}, {3472, 'm'}, {3635, 'n'}, {3722, 'o'}, {3730, 'p'}, {3858, 'q'},
    {4027, 'r'}, {4086, 's'}, {4390, 't'}, {4558, 'w'}, {4684, 'x'}, {4925, 'y'}, {5249, 'z'},
};
constexpr int kLevel1Last = 5589;

constexpr char kLevel2[] =
#include "kestrix/ui/search/pinyin_l2.inc"
    ;
static_assert(sizeof(kLevel2) == 3008 + 1, "the level-2 table holds 32 rows of 94 letters");

// Called for every character of every searched name of a catalogue load: a binary search.
char Level1Letter(int code) {
  // Finds the first range starting after code, then steps back one: 1700 stops at 1833 ('c') and
  // yields 'b'.
  const auto after = std::upper_bound(std::begin(kLevel1), std::end(kLevel1), code,
                                      [](int c, const Boundary& b) { return c < b.code; });
  return after == std::begin(kLevel1) ? 'a' : std::prev(after)->letter;
}

}  // namespace

std::string_view Level2InitialTable() { return {kLevel2, sizeof(kLevel2) - 1}; }

int ToGb2312(const char* utf8, std::size_t byteCount, char (&out)[kGb2312BufferSize]) {
  std::memset(out, 0, sizeof(out));
  // One converter per thread, opened on first use: opening one costs more than a conversion.
  struct Converter {
    iconv_t cd = iconv_open("gb2312", "utf-8");
    ~Converter() {
      if (cd != reinterpret_cast<iconv_t>(-1)) iconv_close(cd);
    }
  };
  thread_local Converter converter;
  if (converter.cd == reinterpret_cast<iconv_t>(-1)) {
    kxlog()->error("iconv_open utf-8 -> gb2312 failed, errno={}", errno);
    return -1;
  }
  // A conversion that failed earlier on this thread must not influence this one.
  iconv(converter.cd, nullptr, nullptr, nullptr, nullptr);  // back to the initial state
  char* in = const_cast<char*>(utf8);
  std::size_t inLeft = utf8 ? byteCount : 0;
  char* o = out;
  // Holding back one byte keeps the final zero from the memset as terminator.
  std::size_t outLeft = sizeof(out) - 1;
  const std::size_t r = iconv(converter.cd, &in, &inLeft, &o, &outLeft);
  return r == static_cast<std::size_t>(-1) ? -1 : 0;
}

std::string GetPinyinInitials(const char* gb2312) {
  std::string out;
  const auto* p = reinterpret_cast<const unsigned char*>(gb2312);
  while (p && *p) {
    const unsigned char b1 = p[0];
    const unsigned char b2 = p[1];
    // At the last byte b2 is the terminator, so a lone lead byte is copied here and the step of
    // two cannot jump past the end.
    if (b1 < 0xA1 || b2 < 0xA1) {
      out += static_cast<char>(b1);
      ++p;
      continue;
    }
    // 0xB0 0xA1 gives 16 * 100 + 1 = 1601, the first level-1 code.
    const int code = (b1 - 160) * 100 + (b2 - 160);
    if (code >= kLevel1[0].code && code <= kLevel1Last) {
      out += Level1Letter(code);
    } else if (b1 >= 0xD8 && b1 <= 0xF7 && b2 <= 0xFE) {
      // Rows hold 94 letters: 0xD8 0xAD is index 12, 0xF7 0xFE is 31 * 94 + 93 = 3007, the last.
      out += kLevel2[(b1 - 0xD8) * 94 + (b2 - 0xA1)];
    } else {
      out += static_cast<char>(b1);
      out += static_cast<char>(b2);
    }
    p += 2;
  }
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}
