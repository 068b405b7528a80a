// A CUPS scheduler of the test's own: cupsd in the foreground with a
// configuration, spool and state in a folder of the caller's, listening only
// on a Unix socket there, never the machine's own print service. Its queues
// are raw (no driver) on the file device /dev/null; the scheduler keeps each
// job's document in its spool (PreserveJobFiles), where the tests read it:
// CUPS writes nothing to a file device for a raw queue's job of one document.
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

namespace beacon::testsupport {

class CupsScheduler {
public:
    // Started in dir with one raw queue per name, answering on its socket;
    // nullptr when it could not start.
    static std::unique_ptr<CupsScheduler> Start(const std::string& dir,
                                                const std::vector<std::string>& queues);
    ~CupsScheduler();
    CupsScheduler(const CupsScheduler&) = delete;
    CupsScheduler& operator=(const CupsScheduler&) = delete;

    // The value of CUPS_SERVER that reaches it.
    const std::string& Socket() const { return socket_; }
    // Ends the scheduler, as a print service that was stopped; true once it is gone.
    bool Stop();
    // The documents of every job the queue took, in the order it took them.
    std::vector<std::string> JobDocuments(const std::string& queue) const;

private:
    CupsScheduler(std::string dir, pid_t pid) : dir_(std::move(dir)), socket_(dir_ + "/cups.sock"), pid_(pid)
    {
    }

    std::string dir_;
    std::string socket_;
    pid_t pid_;
};

}  // namespace beacon::testsupport
