// What a console program needs of its process and terminal: interrupts that
// end waits instead of the process, whether a stream is a terminal, and the
// operator's Enter. POSIX only.
#pragma once

#include <atomic>
#include <cstdio>

namespace beacon {

// Ctrl+C, SIGTERM and SIGHUP are blocked in every thread and taken by a
// thread of their own, which sets flag; nothing else happens on them. A
// write to a closed pipe fails with an error instead of ending the process.
// Call before any other thread starts, so that every thread inherits this.
void CatchInterrupts(std::atomic<bool>& flag);

bool IsTerminal(FILE* stream);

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
