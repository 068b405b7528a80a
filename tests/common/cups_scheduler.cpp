/*
 * Runs cupsd as a child process and reads back what was printed to it. Start writes the
 * configuration, forks the daemon and polls its Unix socket until a connection succeeds;
 * JobDocuments then asks lpstat for the job numbers and reads the matching spool files. The
 * child's process id ties the steps together: it becomes -1 once the child has been waited for, so
 * the destructor can follow an explicit Stop without signalling again.
 */
#include "cups_scheduler.hpp"

#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace beacon::testsupport {

namespace {

using namespace std::chrono_literals;

constexpr auto kStartDeadline = 30s;

// Tells whether something accepts connections on the socket, by connecting and closing at once. A
// missing socket file and a refused connection both give false, so Start can poll from before
// cupsd has created the socket.
bool Answers(const std::string& socketPath)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socketPath.c_str(), sizeof address.sun_path - 1);
    const bool connected = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return connected;
}

std::string Slurp(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    return content.str();
}

}  // namespace

std::unique_ptr<CupsScheduler> CupsScheduler::Start(const std::string& dir,
                                                    const std::vector<std::string>& queues)
{
    namespace fs = std::filesystem;
    for (const char* sub : {"conf", "spool", "cache", "state", "tmp", "log"})
        fs::create_directories(fs::path(dir) / sub);
    const std::string socketPath = dir + "/cups.sock";
    std::ofstream(dir + "/conf/cupsd.conf") << "Listen " << socketPath
                                            << "\nLogLevel warn\nBrowsing No\nWebInterface No\n"
                                               "PreserveJobFiles Yes\nPreserveJobHistory Yes\nMaxJobs 0\n"
                                               "<Location />\n  Order allow,deny\n  Allow all\n</Location>\n";
    std::ofstream(dir + "/conf/cups-files.conf")
        << "ServerRoot " << dir << "/conf\nRequestRoot " << dir << "/spool\nCacheDir " << dir
        << "/cache\nStateDir " << dir << "/state\nTempDir " << dir << "/tmp\nErrorLog " << dir
        << "/log/error_log\nAccessLog " << dir << "/log/access_log\nPageLog " << dir << "/log/page_log\n";
    std::ofstream printers(dir + "/conf/printers.conf");
    for (const std::string& queue : queues) {
        printers << "<Printer " << queue
                 << ">\nState Idle\nAccepting Yes\nDeviceURI file:///dev/null\nShared No\n</Printer>\n";
    }
    // Closed before the fork: the queues must be on disk when cupsd reads them, and the child must
    // not inherit unwritten text in this stream's buffer.
    printers.close();
    const pid_t pid = ::fork();
    if (pid == 0) {
        std::freopen((dir + "/log/cupsd.out").c_str(), "w", stdout);
        std::freopen((dir + "/log/cupsd.out").c_str(), "a", stderr);
        const std::string conf = dir + "/conf/cupsd.conf";
        const std::string files = dir + "/conf/cups-files.conf";
        ::execlp("cupsd", "cupsd", "-f", "-c", conf.c_str(), "-s", files.c_str(),
                 static_cast<char*>(nullptr));
        ::_exit(127);
    }
    if (pid < 0) return nullptr;
    std::unique_ptr<CupsScheduler> scheduler(new CupsScheduler(dir, pid));
    // It listens once its queues are loaded.
    const auto deadline = std::chrono::steady_clock::now() + kStartDeadline;
    while (!Answers(socketPath)) {
        int status = 0;
        if (::waitpid(pid, &status, WNOHANG) == pid) {
            // The child has ended, with status 127 if exec failed, and waitpid has reaped it.
            // Clearing the id keeps the destructor from signalling a number the system may have
            // reused.
            scheduler->pid_ = -1;
            return nullptr;
        }
        // Returning here destroys scheduler, whose destructor ends and reaps the cupsd that did
        // not answer in time.
        if (std::chrono::steady_clock::now() > deadline) return nullptr;
        std::this_thread::sleep_for(10ms);
    }
    return scheduler;
}

CupsScheduler::~CupsScheduler()
{
    Stop();
}

bool CupsScheduler::Stop()
{
    if (pid_ <= 0) return true;
    ::kill(pid_, SIGTERM);
    int status = 0;
    const bool gone = ::waitpid(pid_, &status, 0) == pid_;
    pid_ = -1;
    return gone;
}

std::vector<std::string> CupsScheduler::JobDocuments(const std::string& queue) const
{
    // lpstat names each job QUEUE-ID; its document is d<ID, 5 digits>-001.
    const std::string command = "CUPS_SERVER='" + socket_ + "' lpstat -W all -o '" + queue + "' 2>&1";
    std::vector<int> ids;
    if (FILE* lpstat = ::popen(command.c_str(), "r")) {
        char line[1024];
        while (std::fgets(line, sizeof line, lpstat) != nullptr) {
            const std::string text = line;
            const std::string prefix = queue + "-";
            // Skips lpstat's error messages, which 2>&1 mixes in. From a line such as "labels-12
            // ..." atoi then reads 12 and stops at the blank.
            if (text.rfind(prefix, 0) != 0) continue;
            ids.push_back(std::atoi(text.c_str() + prefix.size()));
        }
        ::pclose(lpstat);
    }
    // Job numbers rise as jobs are accepted, so sorting them as integers gives the order of
    // arrival. Job 12 is read from /spool/d00012-001; a file that can't be read yields an empty
    // document.
    std::sort(ids.begin(), ids.end());
    std::vector<std::string> documents;
    for (const int id : ids) {
        char name[32];
        std::snprintf(name, sizeof name, "/spool/d%05d-001", id);
        documents.push_back(Slurp(dir_ + name));
    }
    return documents;
}

}  // namespace beacon::testsupport
