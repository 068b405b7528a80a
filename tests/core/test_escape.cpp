// Raw bytes escaped and back, in the two syntaxes: what the escaper writes
// (the ledger's fields) and what a person types (the simulated module's input).
#include "escape.hpp"

#include <gtest/gtest.h>

#include <optional>

namespace {

using beacon::EscapeSyntax;

TEST(Escape, UnescapeTable)
{
    const Text none = "untouched";
    const struct {
        Text text;
        std::optional<Text> written;  // nothing: refused
        std::optional<Text> typed;
    } cases[] = {
        {"", "", ""},
        {"OK\\r\\n", "OK\r\n", "OK\r\n"},
        {"a\\tb\\\\c", "a\tb\\c", "a\tb\\c"},
        {"\\x00\\xff\\x7F", Text("\0\xff\x7f", 3), Text("\0\xff\x7f", 3)},
        {"\\x411", "A1", "A1"},  // at most two hex digits
        {"\\0", std::nullopt, Text("\0", 1)},
        {"\\xA", std::nullopt, "\n"},
        {"\\xAg", std::nullopt, "\ng"},
        {"\\", std::nullopt, std::nullopt},
        {"OK\\", std::nullopt, std::nullopt},
        {"\\x", std::nullopt, std::nullopt},
        {"\\xg", std::nullopt, std::nullopt},
        {"\\q", std::nullopt, std::nullopt},
        {"\\N", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        for (const EscapeSyntax syntax : {EscapeSyntax::Written, EscapeSyntax::Typed}) {
            const std::optional<Text>& expected = syntax == EscapeSyntax::Written ? c.written : c.typed;
            Text bytes = none;
            Text fault;
            EXPECT_EQ(beacon::UnescapeBytes(c.text, syntax, bytes, &fault), expected.has_value()) << c.text;
            EXPECT_EQ(bytes, expected.value_or(none)) << c.text;
            EXPECT_EQ(fault.empty(), expected.has_value()) << c.text << ": " << fault;
        }
    }
}

TEST(Escape, EveryByteComesBackInBothSyntaxes)
{
    Text all;
    for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
    all += "\xE8\x93\x9D";  // UTF-8, kept as it is when asked
    for (const bool keepUtf8 : {false, true}) {
        const Text escaped = beacon::EscapeBytes(all, keepUtf8);
        for (const EscapeSyntax syntax : {EscapeSyntax::Written, EscapeSyntax::Typed}) {
            Text back;
            ASSERT_TRUE(beacon::UnescapeBytes(escaped, syntax, back)) << escaped;
            EXPECT_EQ(back, all);
        }
    }
}

}  // namespace
