// Works on a shared file as another process of the ledger does, for the
// shared-file tests on both systems:
//     shared_file_probe append <path> <number> <rows>
//         appends rows under the lock, first reading what the others appended
//     shared_file_probe hold <path> <key>
//         takes the lock and the mark of key, makes <path>.ready and waits to
//         be ended
//     shared_file_probe full <path>
//         empties the file, then appends a row, one of 200 bytes that must
//         fail (it runs under a file size limit of 100 bytes), and another
// Exits with 0 when all went as it should, otherwise with a number that says
// where it failed.
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "shared_file.hpp"

namespace {

using beacon::SharedFile;
using namespace std::chrono_literals;

int AppendRows(const Text& path, int process, int rows)
{
    SharedFile file;
    if (file.Open(path, SharedFile::Mode::Append)) return 10;
    std::uint64_t seen = 0;
    for (int i = 0; i < rows; ++i) {
        if (file.Lock(10s, nullptr)) return 11;
        Text bytes;
        std::uint64_t end = 0;
        if (file.ReadFrom(seen, bytes, end)) return 12;
        // Others' rows since our own last one, whole: nobody wrote between our read and append.
        if (!bytes.empty() && (bytes.front() != 'p' || bytes.back() != '\n')) return 13;
        const Text row = "process " + std::to_string(process) + " row " + std::to_string(i) +
                         Text(static_cast<std::size_t>(i % 7) * 40, 'x') + "\n";
        if (file.Append(row)) return 14;
        seen = end + row.size();
        file.Unlock();
    }
    return 0;
}

int Hold(const Text& path, std::uint64_t key)
{
    SharedFile file;
    bool held = false;
    if (file.Open(path, SharedFile::Mode::Append) || file.Lock(1s, nullptr)) return 20;
    if (file.TryHold(key, held) || !held) return 21;
    SharedFile ready;
    if (ready.Open(path + ".ready", SharedFile::Mode::Append)) return 22;
    for (;;) std::this_thread::sleep_for(1h);
}

int AppendPastTheLimit(const Text& path)
{
    SharedFile file;
    if (file.Open(path, SharedFile::Mode::Append) || file.Truncate(0) || file.Append("first\n")) return 30;
    const SharedFile::Fault fault = file.Append(Text(200, 'y') + "\n");
    if (fault.kind != SharedFile::Fault::Unusable || fault.message.empty()) return 31;
    if (file.Append("second\n")) return 32;
    Text bytes;
    std::uint64_t end = 0;
    if (file.ReadFrom(0, bytes, end) || bytes != "first\nsecond\n") return 33;
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    const Text what = argc > 2 ? argv[1] : "";
    if (what == "append" && argc == 5) return AppendRows(argv[2], std::atoi(argv[3]), std::atoi(argv[4]));
    if (what == "hold" && argc == 4) return Hold(argv[2], std::strtoull(argv[3], nullptr, 10));
    if (what == "full" && argc == 3) return AppendPastTheLimit(argv[2]);
    return 2;
}
