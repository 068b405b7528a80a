#include "profile_file.hpp"

#include <cstring>

#include "codepage936.hpp"
#include "integer_text.hpp"

namespace beacon {

namespace {

const char kLineEnd[] = "\r\n";

bool IsBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f';
}

// Position of the first byte after a UTF-8 byte-order mark, 0 without one.
std::size_t ContentStart(const Text& bytes)
{
    return bytes.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
}

void TrimRange(const Text& bytes, std::size_t& first, std::size_t& last)
{
    while (first < last && IsBlank(bytes[first])) ++first;
    while (last > first && IsBlank(bytes[last - 1])) --last;
}

// Names compare with ASCII letters folded; a double-byte character of code
// page 936 is compared as it is, since its trail byte may look like a letter.
bool SameName(const Text& bytes, std::size_t first, std::size_t last, const Text& name)
{
    if (last - first != name.size()) return false;
    for (std::size_t i = 0; i < name.size(); ++i) {
        const auto a = static_cast<unsigned char>(bytes[first + i]);
        const auto b = static_cast<unsigned char>(name[i]);
        if (IsLeadByte936(a) && i + 1 < name.size()) {
            if (a != b || bytes[first + i + 1] != name[i + 1]) return false;
            ++i;
        } else if (FoldAscii(static_cast<char>(a)) != FoldAscii(static_cast<char>(b))) {
            return false;
        }
    }
    return true;
}

// Where a key of a section is, or where it would go.
struct KeyPlace {
    bool sectionFound = false;
    std::size_t appendAt = 0;         // start of the line after the section's last key line
    bool appendNeedsLineEnd = false;  // that last line is the file's last and has no line end
    bool keyFound = false;
    std::size_t lineStart = 0;  // the key line, without its line end
    std::size_t lineEnd = 0;
    std::size_t valueStart = 0;  // the text after "=", blanks included
};

// The first c in [from, to), or to when there is none.
std::size_t LineFind(const Text& bytes, std::size_t from, std::size_t to, char c)
{
    const void* hit = std::memchr(bytes.data() + from, c, to - from);
    return hit == nullptr ? to : static_cast<std::size_t>(static_cast<const char*>(hit) - bytes.data());
}

KeyPlace FindKey(const Text& bytes, const Text& section, const Text& key)
{
    KeyPlace place;
    std::size_t pos = ContentStart(bytes);
    while (pos < bytes.size()) {
        const std::size_t lineStart = pos;
        const std::size_t newline = bytes.find('\n', pos);
        const bool hasLineEnd = newline != Text::npos;
        std::size_t lineEnd = hasLineEnd ? newline : bytes.size();
        pos = hasLineEnd ? newline + 1 : bytes.size();
        if (hasLineEnd && lineEnd > lineStart && bytes[lineEnd - 1] == '\r') --lineEnd;

        std::size_t first = lineStart;
        while (first < lineEnd && IsBlank(bytes[first])) ++first;
        if (first == lineEnd) continue;

        if (bytes[first] == '[') {
            // Searches stay inside the line, so a huge file costs linear time.
            std::size_t close = lineEnd;  // one past the line's last "]"
            while (close > first && bytes[close - 1] != ']') --close;
            if (close > first) {
                --close;
                // Only the first section of the name counts.
                if (place.sectionFound) break;
                std::size_t nameFirst = first + 1;
                std::size_t nameLast = close;
                TrimRange(bytes, nameFirst, nameLast);
                if (SameName(bytes, nameFirst, nameLast, section)) {
                    place.sectionFound = true;
                    place.appendAt = pos;
                    place.appendNeedsLineEnd = !hasLineEnd;
                }
                continue;
            }
        }
        if (!place.sectionFound || bytes[first] == ';') continue;

        const std::size_t equals = LineFind(bytes, first, lineEnd, '=');
        if (equals == lineEnd) continue;
        place.appendAt = pos;
        place.appendNeedsLineEnd = !hasLineEnd;
        if (place.keyFound) continue;
        std::size_t keyFirst = first;
        std::size_t keyLast = equals;
        TrimRange(bytes, keyFirst, keyLast);
        if (SameName(bytes, keyFirst, keyLast, key)) {
            place.keyFound = true;
            place.lineStart = lineStart;
            place.lineEnd = lineEnd;
            place.valueStart = equals + 1;
        }
    }
    return place;
}

}  // namespace

Text ProfileFile::ReadString(const Text& section, const Text& key, const Text& def) const
{
    const KeyPlace place = FindKey(bytes_, section, key);
    if (!place.keyFound) return def;
    std::size_t first = place.valueStart;
    std::size_t last = place.lineEnd;
    TrimRange(bytes_, first, last);
    if (last - first >= 2) {
        const char quote = bytes_[first];
        if ((quote == '"' || quote == '\'') && bytes_[last - 1] == quote) {
            ++first;
            --last;
        }
    }
    Text value = bytes_.substr(first, last - first);
    const std::size_t nul = value.find('\0');
    if (nul != Text::npos) value.resize(nul);
    if (value.size() > kMaxValueLength) value.resize(kMaxValueLength);
    return value;
}

std::int32_t ProfileFile::ReadInteger(const Text& section, const Text& key, std::int32_t def) const
{
    std::int32_t value = 0;
    return TryParseIntegerText(ReadString(section, key, Text()), value) ? value : def;
}

void ProfileFile::WriteString(const Text& section, const Text& key, const Text& value)
{
    const KeyPlace place = FindKey(bytes_, section, key);
    const Text line = key + "=" + value;
    if (place.keyFound) {
        bytes_.replace(place.lineStart, place.lineEnd - place.lineStart, line);
    } else if (place.sectionFound) {
        bytes_.insert(place.appendAt, (place.appendNeedsLineEnd ? kLineEnd : "") + line + kLineEnd);
    } else {
        if (bytes_.size() > ContentStart(bytes_) && bytes_.back() != '\n') bytes_ += kLineEnd;
        bytes_ += "[" + section + "]" + kLineEnd + line + kLineEnd;
    }
}

void ProfileFile::WriteInteger(const Text& section, const Text& key, std::int32_t value)
{
    WriteString(section, key, DecimalText(value));
}

}  // namespace beacon
