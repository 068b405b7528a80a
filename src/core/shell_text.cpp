/*
 * Builds three short texts for the application shell, each from the string it is given and with no
 * shared state.
 */
#include "shell_text.hpp"

#include <cstdio>
#include <cstring>

namespace {

int MonthNumber(const Text& abbreviation)
{
    static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    for (int i = 0; i < 12; ++i) {
        if (abbreviation == kMonths[i]) return i + 1;
    }
    return 0;
}

int DigitAt(const Text& s, std::size_t i)
{
    // A place without a digit counts as 0. The compiler pads a day below 10 with a space, so "Aug
    // 4 2020" gives 0 * 10 + 4.
    return i < s.size() && s[i] >= '0' && s[i] <= '9' ? s[i] - '0' : 0;
}

}  // namespace

Text BuildDateFromCompilerText(const Text& compilerDate)
{
    const int year = DigitAt(compilerDate, 7) * 1000 + DigitAt(compilerDate, 8) * 100 +
                     DigitAt(compilerDate, 9) * 10 + DigitAt(compilerDate, 10);
    const int month = MonthNumber(compilerDate.substr(0, 3));
    const int day = DigitAt(compilerDate, 4) * 10 + DigitAt(compilerDate, 5);
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%d-%02d-%02d", year, month, day);
    return buffer;
}

Text WithFullStop(const Text& message)
{
    // The cast makes bytes from 0x80 up sort after ".". "Saved" gains a stop; "Saved." and
    // "Saved!" stay as they are.
    if (!message.empty() && static_cast<unsigned char>(message.back()) > '.') return message + ".";
    return message;
}

Text TitleFromExecutableName(const Text& fileName)
{
    // Without a full stop, find gives npos and the whole name is kept.
    Text title = fileName.substr(0, fileName.find('.'));
    for (std::size_t i = 1; i < title.size(); ++i) {
        title[i] = FoldAscii(title[i]);
    }
    return title;
}
