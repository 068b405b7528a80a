/*
 * Serves the console through POSIX signals and descriptors. Interrupts reach the program as a flag
 * set by a detached thread; operator input is read unbuffered, with no state kept between calls.
 */
#ifndef _WIN32

#include "console_session.hpp"

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

namespace beacon {

void CatchInterrupts(std::atomic<bool>& flag)
{
    sigset_t blocked;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGINT);
    sigaddset(&blocked, SIGTERM);
    sigaddset(&blocked, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &blocked, nullptr);
    ::signal(SIGPIPE, SIG_IGN);
    // The thread outlives this call, so it copies the set; flag is held by reference and must last
    // as long as the process.
    std::thread([blocked, &flag] {
        int caught = 0;
        while (sigwait(&blocked, &caught) == 0) flag = true;
    }).detach();
}

bool IsTerminal(FILE* stream)
{
    return ::isatty(::fileno(stream)) != 0;
}

bool WriteUtf8(FILE* stream, const char* bytes, std::size_t size)
{
    const std::size_t written = std::fwrite(bytes, 1, size, stream);
    // fwrite may only fill the buffer, so a closed pipe can first show in the flush.
    return std::fflush(stream) == 0 && written == size;
}

bool SystemLanguageIsChinese()
{
    return false;
}

bool SameFile(const char* a, const char* b)
{
    struct stat first {};
    struct stat second {};
    return ::stat(a, &first) == 0 && ::stat(b, &second) == 0 && first.st_dev == second.st_dev &&
           first.st_ino == second.st_ino;
}

void OperatorInput::DiscardTypedAhead()
{
    if (::isatty(STDIN_FILENO) != 0) ::tcflush(STDIN_FILENO, TCIFLUSH);
}

OperatorInput::Answer OperatorInput::WaitForLine(int ms)
{
    pollfd input{STDIN_FILENO, POLLIN, 0};
    if (::poll(&input, 1, ms) <= 0) return Answer::Nothing;
    // A byte at a time, so that nothing after the line end is taken: the
    // next line belongs to the next question.
    for (;;) {
        char c = 0;
        const ssize_t n = ::read(STDIN_FILENO, &c, 1);
        if (n < 0 && errno == EINTR) continue;
        // Input ending in an unfinished line gives Closed, not Line.
        if (n <= 0) return Answer::Closed;
        if (c == '\n') return Answer::Line;
        input.revents = 0;
        // The bytes read so far are dropped: "ab" now and "\n" later give Nothing, then Line.
        if (::poll(&input, 1, 0) <= 0) return Answer::Nothing;
    }
}

}  // namespace beacon

#endif  // !_WIN32
