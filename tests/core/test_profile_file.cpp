/*
 * Runs an ini-style reader and writer through two tables. A read row builds a ProfileFile from raw
 * bytes, looks up one key in section "default" and compares the answer as text. A write row
 * applies its writes in order to one object and compares the whole resulting content, so bytes
 * that should have stayed untouched are checked too. The last test joins both halves by reading
 * back from the object it has just written to.
 */
#include "profile_file.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace {

using namespace std::string_literals;

// UTF-8 byte-order mark. Rows put it before the first header, where it must neither hide the
// section from a lookup nor get lost on a write.
const Text kBom = "\xEF\xBB\xBF";

// One lookup in section "default". The expected result is text for integers as well, so a single
// column serves both ways of reading.
struct ReadCase {
    const char* what;
    std::optional<Text> file;  // no value: no content at all
    const char* key;
    bool integer;  // read with ReadInteger (default 16160) instead of ReadString (default "DEF")
    Text expected;
};

// The table is built on the first call and lives to the end of the run, so the reference stays
// valid. Rows with NUL bytes need the s suffix: it keeps the literal's full length, while a
// conversion from a plain char pointer would stop at the first NUL.
const std::vector<ReadCase>& ReadCases()
{
    // The two defaults tell "missing" from "empty": an empty string value reads as "", but an
    // empty or unusable integer falls back to 16160. The integer limits are those of int32:
    // 2147483648 is one too many and gives 16160, while -2147483648 still reads. In the
    // duplicate-section row, MAC stands only in the second [Default], which is not searched, so
    // the answer is DEF.
    static const std::vector<ReadCase> cases = {
        {"no file", std::nullopt, "name", false, "DEF"},
        {"no file, integer", std::nullopt, "MAJOR", true, "16160"},
        {"empty file", ""s, "name", false, "DEF"},
        {"keys outside any section", "name=abc\r\n"s, "name", false, "DEF"},
        {"key only in another section", "[other]\r\nname=abc\r\n"s, "name", false, "DEF"},
        {"section and key in other case", "[DEFAULT]\r\nMajor=5\r\n"s, "MAJOR", true, "5"},
        {"blanks around the section name", "[ default ]\r\nname=x\r\n"s, "name", false, "x"},
        {"blanks around key and value", "[default]\r\n  name \t=  ac233f2836c1 \t\r\n"s, "name", false,
         "ac233f2836c1"},
        {"double quotes", "[default]\r\nname=\" my beacon \"\r\n"s, "name", false, " my beacon "},
        {"single quotes", "[default]\r\nname='abc'\r\n"s, "name", false, "abc"},
        {"only one pair of quotes", "[default]\r\nname=''abc''\r\n"s, "name", false, "'abc'"},
        {"unmatched quotes stay", "[default]\r\nname=\"abc'\r\n"s, "name", false, "\"abc'"},
        {"3000-byte value cut to 2047", "[default]\r\nname=" + Text(3000, 'v') + "\r\n", "name", false,
         Text(2047, 'v')},
        {"very long line before the key", "[default]\r\n;" + Text(1 << 20, 'c') + "\r\nname=x\r\n", "name",
         false, "x"},
        {"empty value", "[default]\r\nname=\r\n"s, "name", false, ""},
        {"blank value", "[default]\r\nname=   \r\n"s, "name", false, ""},
        {"missing key", "[default]\r\nMAC=1\r\n"s, "name", false, "DEF"},
        {"empty integer value", "[default]\r\nMAJOR=\r\n"s, "MAJOR", true, "16160"},
        {"integer not a number", "[default]\r\nMAJOR=abc\r\n"s, "MAJOR", true, "16160"},
        {"integer beyond 32 bits", "[default]\r\nMAJOR=4294967296\r\n"s, "MAJOR", true, "16160"},
        {"integer just beyond int32", "[default]\r\nMAJOR=2147483648\r\n"s, "MAJOR", true, "16160"},
        {"smallest int32", "[default]\r\nMAJOR=-2147483648\r\n"s, "MAJOR", true, "-2147483648"},
        {"hex 0x10", "[default]\r\nMAJOR=0x10\r\n"s, "MAJOR", true, "16"},
        {"hex $10", "[default]\r\nMAJOR=$10\r\n"s, "MAJOR", true, "16"},
        {"quoted integer", "[default]\r\nMAJOR=\"12\"\r\n"s, "MAJOR", true, "12"},
        {"duplicate keys: the first counts", "[default]\r\nname=first\r\nNAME=second\r\n"s, "name", false,
         "first"},
        {"duplicate sections: the first counts",
         "[default]\r\nname=a\r\n[x]\r\n[Default]\r\nname=b\r\nMAC=m\r\n"s, "MAC", false, "DEF"},
        {"comment line is no key", "[default]\r\n;name=commented\r\n"s, "name", false, "DEF"},
        {"indented comment line", "[default]\r\n  ;name=commented\r\nname=real\r\n"s, "name", false, "real"},
        {"line without =", "[default]\r\nname\r\n"s, "name", false, "DEF"},
        {"key after a line without =", "[default]\r\nname\r\nname=x\r\n"s, "name", false, "x"},
        {"first = splits", "[default]\r\nname=a=b\r\n"s, "name", false, "a=b"},
        {"header without ] is no header", "[default\r\nname=x\r\n"s, "name", false, "DEF"},
        {"byte-order mark", kBom + "[default]\r\nname=bom\r\n", "name", false, "bom"},
        {"NUL ends the value", "[default]\r\nMAC=ab\0cd\r\nname=after\r\n"s, "MAC", false, "ab"},
        {"NUL bytes elsewhere do no harm", "\0\0[x]\r\n\0=\0\r\n[default]\r\nname=after\r\n"s, "name", false,
         "after"},
        {"no trailing line end", "[default]\r\nname=last"s, "name", false, "last"},
        {"LF-only lines", "[default]\nMAC=m\nname=lf\n"s, "name", false, "lf"},
        // The trail byte 0x61 must not be folded onto 0x41.
        {"double-byte key compared as is", "[default]\r\n\xB0\x61=x\r\n"s, "\xB0\x41", false, "DEF"},
        {"double-byte key", "[default]\r\n\xB0\x61=x\r\n"s, "\xB0\x61", false, "x"},
    };
    return cases;
}

TEST(ProfileFileTest, ReadsTheTableOfFiles)
{
    for (const ReadCase& c : ReadCases()) {
        // Names the row in a failure message, since the compared values alone would not tell which
        // file was read.
        SCOPED_TRACE(c.what);
        beacon::ProfileFile ini;
        // A row without content keeps the default-constructed object, while the "empty file" row
        // passes zero bytes to the constructor. Both must answer with the default.
        if (c.file) ini = beacon::ProfileFile(*c.file);
        // The section is asked for in lower case throughout, so rows with [DEFAULT] or [Default]
        // also check that letter case is ignored.
        const Text got = c.integer ? std::to_string(ini.ReadInteger("default", c.key, 16160))
                                   : ini.ReadString("default", c.key, "DEF");
        EXPECT_EQ(got, c.expected);
    }
}

// Arguments of one WriteString call. The value is a Text, so a row can build a 3000-byte one.
struct Write {
    const char* section;
    const char* key;
    Text value;
};

// Content before, the writes, and the exact content expected after them.
struct WriteCase {
    const char* what;
    Text before;
    // Applied in order to the same object, so a later write sees the earlier ones: a row can
    // replace name and then add MAC right behind it.
    std::vector<Write> writes;
    Text after;
};

// The order here becomes the order of lines in a new file: the first write creates the section,
// and each later key goes after the last one. The blank at the end of the MAC value is written as
// given, although reading an unquoted value trims it.
const std::vector<Write> kDesignedValues = {
    {"default", "name", "BTMAC"},
    {"default", "MAC", "ac233f2836c1 "},
    {"default", "UUID", "fda50693a4e24fb1afcfc6eb07647825"},
    {"default", "MAJOR", "10001"},
    {"default", "MIMOR", "19641"},
    {"default", "IBSING", "-65"},
};

const std::vector<WriteCase>& WriteCases()
{
    // A replaced line loses its old blanks and key spelling but keeps its line end, even when it
    // has none. A new key goes after the section's last key line, or after the header if there is
    // none, and ends in CR LF. So in the LF-only row name=c keeps its LF, while the added UUID=u
    // gets CR LF.
    static const std::vector<WriteCase> cases = {
        {"new file gets the seven lines", "", kDesignedValues,
         "[default]\r\nname=BTMAC\r\nMAC=ac233f2836c1 \r\nUUID=fda50693a4e24fb1afcfc6eb07647825\r\n"
         "MAJOR=10001\r\nMIMOR=19641\r\nIBSING=-65\r\n"},
        {"other sections and lines survive; new key before the trailing blank line",
         "; my settings\r\n[other]\r\nx = 1\r\n\r\n[default]\r\nname=old\r\n\r\n[more]\r\ny=2\r\n",
         {{"default", "name", "new"}, {"default", "MAC", "m"}},
         "; my settings\r\n[other]\r\nx = 1\r\n\r\n[default]\r\nname=new\r\nMAC=m\r\n\r\n[more]\r\ny=2\r\n"},
        {"MINOR is left, MIMOR is added",
         "[default]\r\nMINOR=7\r\n",
         {{"default", "MIMOR", "19641"}},
         "[default]\r\nMINOR=7\r\nMIMOR=19641\r\n"},
        {"other case replaced in place, key in the program's case",
         "[DEFAULT]\r\n  Major = 5 \r\nname=x\r\n",
         {{"default", "MAJOR", "10001"}},
         "[DEFAULT]\r\nMAJOR=10001\r\nname=x\r\n"},
        {"quoted value replaced whole",
         "[default]\r\nname=\"a\"\r\n",
         {{"default", "name", "b"}},
         "[default]\r\nname=b\r\n"},
        {"duplicate keys: the first is replaced",
         "[default]\r\nname=a\r\nname=b\r\n",
         {{"default", "name", "c"}},
         "[default]\r\nname=c\r\nname=b\r\n"},
        {"duplicate sections: the first gets the new key",
         "[default]\r\nname=a\r\n[x]\r\n[default]\r\nMAC=b\r\n",
         {{"default", "MAC", "c"}},
         "[default]\r\nname=a\r\nMAC=c\r\n[x]\r\n[default]\r\nMAC=b\r\n"},
        {"new key after the last key line, comments and junk stay below",
         "[default]\r\nname=a\r\n; note\r\njunk\r\n\r\n[x]\r\n",
         {{"default", "MAC", "m"}},
         "[default]\r\nname=a\r\nMAC=m\r\n; note\r\njunk\r\n\r\n[x]\r\n"},
        {"empty section gets the key after its header",
         "[default]\r\n\r\n[x]\r\n",
         {{"default", "name", "n"}},
         "[default]\r\nname=n\r\n\r\n[x]\r\n"},
        {"commented key is not replaced; the new key goes after the header",
         "[default]\r\n;name=a\r\n",
         {{"default", "name", "n"}},
         "[default]\r\nname=n\r\n;name=a\r\n"},
        {"missing section after a last line without line end",
         "[other]\r\nx=1",
         {{"default", "name", "n"}},
         "[other]\r\nx=1\r\n[default]\r\nname=n\r\n"},
        {"missing key after a last line without line end",
         "[default]\r\nname=a",
         {{"default", "MAC", "m"}},
         "[default]\r\nname=a\r\nMAC=m\r\n"},
        {"missing key after a header without line end",
         "[default]",
         {{"default", "MAC", "m"}},
         "[default]\r\nMAC=m\r\n"},
        {"replaced last line keeps having no line end",
         "[default]\r\nname=a",
         {{"default", "name", "b"}},
         "[default]\r\nname=b"},
        {"LF-only lines stay LF",
         "[default]\nname=a\nMAC=b\n[x]\ny=1\n",
         {{"default", "name", "c"}, {"default", "UUID", "u"}},
         "[default]\nname=c\nMAC=b\nUUID=u\r\n[x]\ny=1\n"},
        {"byte-order mark alone", kBom, {{"default", "name", "n"}}, kBom + "[default]\r\nname=n\r\n"},
        {"byte-order mark kept",
         kBom + "[default]\r\nname=a\r\n",
         {{"default", "name", "b"}},
         kBom + "[default]\r\nname=b\r\n"},
        {"NUL bytes kept",
         "[x]\r\na=\0\0\r\n"s,
         {{"default", "name", "n"}},
         "[x]\r\na=\0\0\r\n[default]\r\nname=n\r\n"s},
        {"long value written whole",
         "[default]\r\nname=a\r\n",
         {{"default", "name", Text(3000, 'v')}},
         "[default]\r\nname=" + Text(3000, 'v') + "\r\n"},
    };
    return cases;
}

TEST(ProfileFileTest, WritesTheTableOfChanges)
{
    for (const WriteCase& c : WriteCases()) {
        SCOPED_TRACE(c.what);
        beacon::ProfileFile ini(c.before);
        for (const Write& w : c.writes) ini.WriteString(w.section, w.key, w.value);
        // Comparing all bytes, not just the written key, catches damage to comments, other
        // sections, blank lines and NUL bytes.
        EXPECT_EQ(ini.Bytes(), c.after);
    }
}

TEST(ProfileFileTest, WrittenValuesReadBack)
{
    // Header and key are spelled in another case than the calls below use, so the write has to
    // find the existing line.
    beacon::ProfileFile ini("[DEFAULT]\nMajor = 5\n");
    // Must replace "Major = 5". If a second line were added instead, the first would count and the
    // read below would return 5.
    ini.WriteInteger("default", "MAJOR", -65);
    ini.WriteString("default", "UUID", Text(3000, 'u'));
    EXPECT_EQ(ini.ReadInteger("default", "major", 0), -65);
    // The write keeps all 3000 bytes; the cut to 2047 happens on reading.
    EXPECT_EQ(ini.ReadString("default", "uuid", ""), Text(2047, 'u'));
}

}  // namespace
