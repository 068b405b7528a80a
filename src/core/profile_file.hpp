// A Windows profile (INI) file held as bytes: read and write values the way
// the Windows profile services do, and change nothing else in the file.
// Bytes in, bytes out: reading and saving files is the platform's part.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>

#include "text.hpp"

namespace beacon {

// How the format is read and written:
// - Lines end with LF or CR LF; lines written get CR LF. A UTF-8 byte-order
//   mark at the very start is not part of the first line and is kept.
// - A section starts at a line whose first non-blank byte is "[" and that
//   holds a "]"; its name is what lies between "[" and the last "]", without
//   the blanks around it. Lines before the first section belong to none.
// - Section and key names match with ASCII letter case folded; the trail byte
//   of a double-byte character is compared as it is.
// - Only the first section of a name counts: later sections of the same name
//   are neither read nor written.
// - A key line is a line of the section holding "=" whose first non-blank
//   byte is not ";". The key is the text before the first "=", the value the
//   text after it, each without the blanks around it. Comment lines and
//   lines without "=" are never keys and are kept as they are.
// - Of two lines with the same key the first counts, and is the one a write
//   replaces.
class ProfileFile {
public:
    // The longest value that a read gives, in bytes.
    static constexpr std::size_t kMaxValueLength = 2047;

    ProfileFile() = default;
    explicit ProfileFile(Text bytes) : bytes_(std::move(bytes)) {}

    const Text& Bytes() const { return bytes_; }

    // The value without the blanks around it, without one pair of enclosing
    // single or double quotes, ending before its first NUL byte (as the C
    // string of the Windows services did), at most kMaxValueLength bytes.
    // A missing key gives def; an empty value gives the empty text.
    Text ReadString(const Text& section, const Text& key, const Text& def) const;
    // The value read by the integer text rule; def when the key is missing,
    // the value is empty or it fails the rule.
    std::int32_t ReadInteger(const Text& section, const Text& key, std::int32_t def) const;

    // An existing key line is rewritten in its place as key "=" value, with
    // the key as given here (so keys always come out in the program's letter
    // case) and the line's own line end kept. A missing key becomes a new
    // line after the last key line of its section (or after the section's
    // header when it has none), so blank lines and comments that end the
    // section stay between it and the next one. A missing section is added
    // at the end of the file.
    void WriteString(const Text& section, const Text& key, const Text& value);
    // Writes the value as plain decimal text.
    void WriteInteger(const Text& section, const Text& key, std::int32_t value);

private:
    Text bytes_;
};

}  // namespace beacon
