// What a console program needs of its process and terminal: interrupts that
// end waits instead of the process, whether a stream is a terminal, text
// written to it, the language of its messages, and the operator's Enter.
// Each system's part is in console_session_posix.cpp and
// console_session_windows.cpp.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdio>

namespace beacon {

// Ctrl+C, SIGTERM and SIGHUP are blocked in every thread and taken by a
// thread of their own, which sets flag; nothing else happens on them. A
// write to a closed pipe fails with an error instead of ending the process.
// Call before any other thread starts, so that every thread inherits this.
// On Windows: Ctrl+C, Ctrl+Break and the console's closing set the flag; a
// closing console leaves the program the few seconds Windows allows.
void CatchInterrupts(std::atomic<bool>& flag);

bool IsTerminal(FILE* stream);

// Writes UTF-8 text and flushes it; false once the stream cannot take it (a
// pipe whose reader has gone). A Windows console gets the text as UTF-16, so
// that it shows whatever its code page.
bool WriteUtf8(FILE* stream, const char* bytes, std::size_t size);

// Whether messages are to be Chinese: the first of LC_ALL, LC_MESSAGES and
// LANG that is set starts with "zh"; where none is set, whether the user's
// display language is Chinese (SystemLanguageIsChinese).
bool ChineseMessages();
// The user's display language apart from those variables: Windows has one;
// POSIX has none, so false.
bool SystemLanguageIsChinese();

// True when both paths reach one file or device (a link and its target, two
// links); false when either reaches nothing.
bool SameFile(const char* a, const char* b);

// Lines from standard input, one per question.
class OperatorInput {
public:
    enum class Answer {
        Line,     // a whole line came
        Nothing,  // nothing yet
        Closed,   // no more input will come
    };
    // Drops what was typed on a terminal before the question was asked, so
    // that an Enter pressed early does not answer it.
    void DiscardTypedAhead();
    // Waits up to ms for the rest of a line.
    Answer WaitForLine(int ms);
};

}  // namespace beacon
