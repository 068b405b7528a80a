// config.ini from any bytes: read the six values, write six values taken from
// the input, read them back, and check that nothing else in the file is lost.
//
// Input: Major, Minor and Sign as three little-endian 32-bit integers (bytes
// missing at the end count as zero), then Name, Mac and Uuid, each ended by a
// NUL byte; whatever follows the third NUL is the file, NULs included.
//
// What the format can carry. A value is the rest of one line, so a text with
// CR, LF or NUL cannot come back (the texts here never hold NUL). For every
// other text the reader gives
//     Cut(Unquote(TrimBlanks(text)))
// where TrimBlanks drops the blanks, tabs, CRs, VTs and FFs at both ends (and
// no other control bytes), Unquote drops one pair of matching enclosing '
// or " from a text of two bytes or more, and Cut keeps the first 2047 bytes.
// So a text comes back unchanged exactly when it has none of those blanks at
// either end, is not enclosed in a matching pair of quotes and has at most
// 2047 bytes; for the other texts the check is against the formula above.
// Every 32-bit integer comes back unchanged.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz_check.hpp"
#include "ini_options.hpp"
#include "profile_file.hpp"

namespace {

const char* const kKeys[] = {"name", "MAC", "UUID", "MAJOR", "MIMOR", "IBSING"};
const Text kBom = "\xEF\xBB\xBF";

bool IsValueBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f';
}

Text ExpectedReadBack(const Text& written)
{
    std::size_t first = 0;
    std::size_t last = written.size();
    while (first < last && IsValueBlank(written[first])) ++first;
    while (last > first && IsValueBlank(written[last - 1])) --last;
    if (last - first >= 2 && (written[first] == '"' || written[first] == '\'') &&
        written[last - 1] == written[first]) {
        ++first;
        --last;
    }
    return written.substr(first, std::min<std::size_t>(last - first, beacon::ProfileFile::kMaxValueLength));
}

bool HasLineBreak(const Text& text)
{
    return text.find_first_of("\r\n") != Text::npos;
}

bool SameAsciiIgnoringCase(const Text& a, const char* b)
{
    if (a.size() != std::strlen(b)) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto fold = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
        if (fold(a[i]) != fold(b[i])) return false;
    }
    return true;
}

// A line that a write of one of the six keys may rewrite: its text before the
// first "=", without blanks or control bytes around it, is one of the keys.
// Deliberately wider than what the writer looks for (it ignores sections).
bool MayBeRewritten(const Text& line)
{
    const std::size_t equals = line.find('=');
    if (equals == Text::npos) return false;
    std::size_t first = 0;
    std::size_t last = equals;
    while (first < last && static_cast<unsigned char>(line[first]) <= 0x20) ++first;
    while (last > first && static_cast<unsigned char>(line[last - 1]) <= 0x20) --last;
    const Text key = line.substr(first, last - first);
    for (const char* k : kKeys) {
        if (SameAsciiIgnoringCase(key, k)) return true;
    }
    return false;
}

// The file's lines without their line ends. A CR before the LF, or a missing
// last LF, is the line end's business, not the line's: the writer may add a
// CR LF behind a last line that had none.
std::vector<Text> Lines(const Text& bytes)
{
    std::vector<Text> lines;
    std::size_t pos = bytes.compare(0, kBom.size(), kBom) == 0 ? kBom.size() : 0;
    while (pos < bytes.size()) {
        std::size_t end = bytes.find('\n', pos);
        const std::size_t next = end == Text::npos ? bytes.size() : end + 1;
        if (end == Text::npos) end = bytes.size();
        while (end > pos && bytes[end - 1] == '\r') --end;
        lines.push_back(bytes.substr(pos, end - pos));
        pos = next;
    }
    return lines;
}

// Every line of before, except the key lines of the six keys, is still there,
// in the same order; the byte-order mark stays or stays away.
void CheckOtherLinesKept(const Text& before, const Text& after)
{
    FUZZ_CHECK((before.compare(0, kBom.size(), kBom) == 0) == (after.compare(0, kBom.size(), kBom) == 0));
    const std::vector<Text> old = Lines(before);
    const std::vector<Text> now = Lines(after);
    std::size_t at = 0;
    for (const Text& line : old) {
        if (MayBeRewritten(line)) continue;
        while (at < now.size() && now[at] != line) ++at;
        FUZZ_CHECK(at < now.size());
        ++at;
    }
}

std::int32_t TakeInteger(const std::uint8_t*& data, std::size_t& size)
{
    std::uint8_t bytes[4] = {};
    const std::size_t n = std::min<std::size_t>(size, 4);
    std::memcpy(bytes, data, n);
    data += n;
    size -= n;
    return static_cast<std::int32_t>(
        static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8 |
        static_cast<std::uint32_t>(bytes[2]) << 16 | static_cast<std::uint32_t>(bytes[3]) << 24);
}

Text TakeText(const std::uint8_t*& data, std::size_t& size)
{
    const void* nul = std::memchr(data, 0, size);
    const std::size_t n = nul ? static_cast<std::size_t>(static_cast<const std::uint8_t*>(nul) - data) : size;
    Text text(reinterpret_cast<const char*>(data), n);
    const std::size_t used = nul ? n + 1 : n;
    data += used;
    size -= used;
    return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    beacon::SettingsRecord written;
    written.Major = TakeInteger(data, size);
    written.Minor = TakeInteger(data, size);
    written.Sign = TakeInteger(data, size);
    written.Name = TakeText(data, size);
    written.Mac = TakeText(data, size);
    written.Uuid = TakeText(data, size);
    const Text original(reinterpret_cast<const char*>(data), size);

    beacon::ProfileFile ini(original);
    beacon::SettingsRecord loaded;
    loaded.ReadValues(&ini);
    for (const Text* value : {&loaded.Name, &loaded.Mac, &loaded.Uuid}) {
        FUZZ_CHECK(value->size() <= beacon::ProfileFile::kMaxValueLength);
        FUZZ_CHECK(value->find('\0') == Text::npos);
        FUZZ_CHECK(value->find('\n') == Text::npos);
    }

    written.WriteValues(&ini);
    const Text once = ini.Bytes();
    CheckOtherLinesKept(original, once);

    beacon::SettingsRecord back;
    back.ReadValues(&ini);
    FUZZ_CHECK(back.Major == written.Major);
    FUZZ_CHECK(back.Minor == written.Minor);
    FUZZ_CHECK(back.Sign == written.Sign);
    const bool carriable =
        !HasLineBreak(written.Name) && !HasLineBreak(written.Mac) && !HasLineBreak(written.Uuid);
    if (carriable) {
        FUZZ_CHECK(back.Name == ExpectedReadBack(written.Name));
        FUZZ_CHECK(back.Mac == ExpectedReadBack(written.Mac));
        FUZZ_CHECK(back.Uuid == ExpectedReadBack(written.Uuid));

        // Writing the same values again finds every key where the first
        // write put it and changes nothing.
        written.WriteValues(&ini);
        FUZZ_CHECK(ini.Bytes() == once);
    }
    return 0;
}
