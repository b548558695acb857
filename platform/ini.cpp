/*
 * The text of a profile is split into a table of lines that keep their byte offsets; lookups scan
 * the table, and edits splice the original text at those offsets, which is how untouched bytes
 * survive. Each public read or write loads and parses the file again, so no cache can go stale.
 * Writers check the names first, then read, parse, splice and replace under one mutex. Names and
 * values in the table are views, so the text must outlive it.
 */
#include "platform/ini.h"

#include "platform/text.h"
#include "platform/whole_file.h"
#include "platform/win_error.h"

#include <mutex>
#include <optional>

namespace platform {

namespace {

// '\n' is absent because parse has already split on it; '\r' is present, so stray carriage returns
// at the edges are trimmed too.
bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f';
}

std::string_view trim(std::string_view s)
{
    while (!s.empty() && isBlank(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && isBlank(s.back()))
        s.remove_suffix(1);
    return s;
}

char lowerAscii(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool equalNames(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (lowerAscii(a[i]) != lowerAscii(b[i]))
            return false;
    return true;
}

// The size check stops a lone quote from matching itself as both ends. One pair goes at most:
// ""a"" becomes "a" with its inner quotes kept.
std::string_view unquote(std::string_view v)
{
    if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
        return v.substr(1, v.size() - 2);
    return v;
}

enum class Kind { Other, Section, Key };

struct Line {
    std::size_t start = 0; // first byte of the line
    std::size_t end = 0;   // end of its text, before "\r\n" or "\n"
    std::size_t next = 0;  // start of the following line
    Kind kind = Kind::Other;
    std::size_t nameStart = 0; // where the key's text begins (for rewriting a key line)
    std::string_view name;     // section or key name, trimmed
    std::string_view value;    // value, trimmed (keys only)
};

// Every byte after the mark belongs to exactly one line, [start, next). "[a]\r\nk=1\n" gives a
// section line with start 0, end 3, next 5 and a key line with start 5, end 8, next 9.
std::vector<Line> parse(std::string_view text)
{
    std::vector<Line> lines;
    // Without the skip, the first line would begin with the mark's bytes and a header there would
    // not be recognised by its '['.
    std::size_t pos = text.starts_with("\xEF\xBB\xBF") ? 3 : 0;
    while (pos < text.size()) {
        Line line;
        line.start = pos;
        const auto nl = text.find('\n', pos);
        line.next = nl == std::string_view::npos ? text.size() : nl + 1;
        line.end = nl == std::string_view::npos ? text.size() : nl;
        if (line.end > line.start && text[line.end - 1] == '\r')
            --line.end;
        std::string_view body = text.substr(line.start, line.end - line.start);
        const std::string_view trimmed = trim(body);
        // A line that starts with '[' but has no ']' stays Other: it neither ends the current
        // section nor counts as a key, even if it contains '='.
        if (!trimmed.empty() && trimmed.front() == '[') {
            const auto close = trimmed.find(']');
            if (close != std::string_view::npos) {
                line.kind = Kind::Section;
                // close is also the length up to the bracket, so close - 1 drops both brackets:
                // "[ab] x" has close 3 and yields "ab". Text after the ']' is ignored.
                line.name = trim(trimmed.substr(1, close - 1));
            }
        } else if (!trimmed.empty() && trimmed.front() != ';') {
            // The first '=' splits the line, so "a=b=c" is key "a" with value "b=c".
            const auto eq = trimmed.find('=');
            if (eq != std::string_view::npos) {
                line.kind = Kind::Key;
                line.nameStart = static_cast<std::size_t>(trimmed.data() - text.data());
                line.name = trim(trimmed.substr(0, eq));
                line.value = trim(trimmed.substr(eq + 1));
            }
        }
        lines.push_back(line);
        pos = line.next;
    }
    return lines;
}

// Index range [first, last) of the lines inside the first section named `section`, or nullopt.
std::optional<std::pair<std::size_t, std::size_t>> findSection(const std::vector<Line>& lines,
                                                               std::string_view section)
{
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (lines[i].kind != Kind::Section || !equalNames(lines[i].name, section))
            continue;
        std::size_t j = i + 1;
        while (j < lines.size() && lines[j].kind != Kind::Section)
            ++j;
        // A section without lines gives an empty range, not nullopt, so a writer can tell it from
        // a missing one. The header is always at first - 1.
        return std::make_pair(i + 1, j);
    }
    return std::nullopt;
}

// The result points into lines and is valid only while that vector is alive and unchanged.
const Line* findKey(const std::vector<Line>& lines, std::string_view section, std::string_view key)
{
    const auto range = findSection(lines, section);
    if (!range)
        return nullptr;
    for (std::size_t i = range->first; i < range->second; ++i)
        if (lines[i].kind == Kind::Key && equalNames(lines[i].name, key))
            return &lines[i];
    return nullptr;
}

std::string readProfile(const std::string& file)
{
    std::string text;
    readWholeFile(file, kMaxProfileFileBytes, text); // missing or unreadable reads as empty
    return text;
}

// Zero means no limit. With bufferChars 4, "abc" fits, while "abcd" has 4 units and is cut to 3,
// leaving one for the terminator.
std::string cutToBuffer(std::string value, std::size_t bufferChars)
{
    if (bufferChars == 0)
        return value;
    std::u16string wide = utf8ToUtf16(value);
    if (wide.size() < bufferChars)
        return value;
    wide.resize(bufferChars - 1);
    // A high surrogate at the end has just lost its partner and could not be converted back. The
    // empty check covers bufferChars 1, where nothing remains.
    if (!wide.empty() && wide.back() >= 0xD800 && wide.back() <= 0xDBFF)
        wide.pop_back();
    return utf16ToUtf8(wide);
}

bool hasLineBreak(std::string_view s)
{
    return s.find_first_of("\r\n") != std::string_view::npos;
}

// The first character is tested on the trimmed key, because that is the form written: " ;x" would
// otherwise be stored as a comment and never found again.
bool validNames(std::string_view section, std::string_view key)
{
    const std::string_view k = trim(key);
    return !hasLineBreak(section) && !hasLineBreak(key) && section.find(']') == std::string_view::npos &&
           !k.empty() && k.find('=') == std::string_view::npos && k.front() != '[' && k.front() != ';';
}

std::mutex& writeMutex()
{
    static std::mutex m;
    return m;
}

// Rewrites `file` with `key` set to `value`, or removed when value is nullopt.
uint32_t updateProfile(std::string_view section, std::string_view key, std::optional<std::string_view> value,
                       const std::string& file)
{
    std::lock_guard lock(writeMutex());
    std::string text;
    const uint32_t rc = readWholeFile(file, kMaxProfileFileBytes, text);
    // A missing file continues with empty text and is created below. Any other failure stops here,
    // since going on would replace the existing contents with just the new entry.
    if (rc != kErrorSuccess && rc != kErrorFileNotFound)
        return rc;

    const auto firstNl = text.find('\n');
    // Only the first line end decides, even in a file that mixes both. firstNl > 0 guards the look
    // at the byte before it.
    const std::string eol = (firstNl == std::string::npos || (firstNl > 0 && text[firstNl - 1] == '\r')) ? "\r\n" : "\n";
    const std::vector<Line> lines = parse(text);
    const std::string_view sectionName = trim(section);
    const std::string_view keyName = trim(key);

    const auto range = findSection(lines, sectionName);
    const Line* found = findKey(lines, sectionName, keyName);
    std::string out;
    if (!value) {
        // Deleting a key that is not there succeeds without rewriting the file.
        if (!found)
            return kErrorSuccess;
        out = text.substr(0, found->start) + text.substr(found->next);
    } else if (found) {
        // Indentation and line end are kept, but blanks around '=' and the whole old value go: "
        // Foo = 1\r\n" set to 2 becomes "  Foo=2\r\n". Quotes around the old value are not carried
        // over.
        out = text.substr(0, found->nameStart);
        out.append(found->name).append("=").append(*value);
        out.append(text, found->end);
    } else {
        const std::string entry = std::string(keyName) + "=" + std::string(*value) + eol;
        std::size_t at;
        std::string insert;
        if (range) {
            // After the section's last entry, or right after its header when it has none.
            std::size_t after = range->first - 1;
            for (std::size_t i = range->first; i < range->second; ++i)
                if (lines[i].kind == Kind::Key)
                    after = i;
            // Comments and blank lines that follow the last entry stay below the new one.
            at = lines[after].next;
            // end equals next only when no line end follows. For a file holding just "[a]", the
            // insert starts with eol so the entry does not join the header.
            if (lines[after].end == at) // the file ends without a line end
                insert = eol;
            insert += entry;
        } else {
            at = text.size();
            if (!text.empty() && text.back() != '\n')
                insert = eol;
            insert += "[" + std::string(sectionName) + "]" + eol + entry;
        }
        out = text.substr(0, at) + insert + text.substr(at);
    }
    return replaceFileAtomically(file, out);
}

} // namespace

// "-0x1F" sets negative, picks base 16, accumulates 1 * 16 + 15 = 31 and returns 2^32 - 31 =
// 4294967265. Unsigned arithmetic makes both the overflow and the negation well defined.
uint32_t parseProfileInt(std::string_view text)
{
    std::size_t i = 0;
    // The cast keeps bytes from 0x80 up from turning negative where char is signed, which would
    // make them count as blanks.
    while (i < text.size() && static_cast<unsigned char>(text[i]) <= ' ')
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    uint32_t base = 10;
    // Only lower-case prefixes are recognised: "0X1F" is read as decimal, stops at 'X' and gives
    // 0.
    if (i + 1 < text.size() && text[i] == '0') {
        switch (text[i + 1]) {
        case 'x': base = 16; i += 2; break;
        case 'o': base = 8; i += 2; break;
        case 'b': base = 2; i += 2; break;
        default: break;
        }
    }
    uint32_t total = 0;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        uint32_t digit;
        if (c >= '0' && c <= '9')
            digit = static_cast<uint32_t>(c - '0');
        else if (c >= 'a' && c <= 'z')
            digit = static_cast<uint32_t>(c - 'a' + 10);
        else if (c >= 'A' && c <= 'Z')
            digit = static_cast<uint32_t>(c - 'A' + 10);
        else
            break;
        // A digit too large for the base ends the number like any other character: "0o129" gives 1
        // * 8 + 2 = 10.
        if (digit >= base)
            break;
        total = total * base + digit;
    }
    return negative ? 0u - total : total;
}

std::string getProfileString(std::string_view section, std::string_view key, std::string_view def,
                             const std::string& file, std::size_t bufferChars)
{
    const std::string text = readProfile(file);
    const std::vector<Line> lines = parse(text);
    // line refers to lines, whose views refer to text, so the value is copied into a string while
    // both are still alive.
    if (const Line* line = findKey(lines, trim(section), trim(key)))
        return cutToBuffer(std::string(unquote(line->value)), bufferChars);
    while (!def.empty() && isBlank(def.back()))
        def.remove_suffix(1);
    return cutToBuffer(std::string(def), bufferChars);
}

uint32_t getProfileInt(std::string_view section, std::string_view key, int def, const std::string& file)
{
    const std::string text = readProfile(file);
    const std::vector<Line> lines = parse(text);
    const Line* line = findKey(lines, trim(section), trim(key));
    // A value of just two quotes is empty once unquoted and selects the default, while a quoted
    // blank is not empty and parses to 0.
    if (!line || unquote(line->value).empty())
        return static_cast<uint32_t>(def);
    return parseProfileInt(unquote(line->value));
}

std::vector<std::pair<std::string, std::string>> getProfileSection(std::string_view section,
                                                                   const std::string& file)
{
    const std::string text = readProfile(file);
    const std::vector<Line> lines = parse(text);
    std::vector<std::pair<std::string, std::string>> out;
    if (const auto range = findSection(lines, trim(section)))
        for (std::size_t i = range->first; i < range->second; ++i)
            if (lines[i].kind == Kind::Key)
                out.emplace_back(lines[i].name, unquote(lines[i].value));
    return out;
}

uint32_t writeProfileString(std::string_view section, std::string_view key, std::string_view value,
                            const std::string& file)
{
    if (!validNames(section, key) || hasLineBreak(value))
        return kErrorInvalidParameter;
    return updateProfile(section, key, value, file);
}

// nullopt removes the whole line; writing an empty value instead would leave "key=" in place.
uint32_t deleteProfileKey(std::string_view section, std::string_view key, const std::string& file)
{
    if (!validNames(section, key))
        return kErrorInvalidParameter;
    return updateProfile(section, key, std::nullopt, file);
}

} // namespace platform
