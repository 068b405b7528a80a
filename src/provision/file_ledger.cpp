/*
 * Hands out units from an allocator and keeps their results in an append-only file, all under one
 * mutex. Each constructor sets either the range or the list allocator, and the methods serve
 * whichever is there. ReadBack replays the file into the allocator and must come before the first
 * Record, since it learns whether the file still needs its header or a line end. Record then
 * appends and syncs a row before it tells the allocator, so a recorded result counts only once it
 * is on disk.
 */
#include "file_ledger.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "integer_text.hpp"

namespace beacon {

namespace {

Text SystemReason()
{
    return std::strerror(errno);
}

}  // namespace

// uuid is copied into uuid_ here because the body moves the parameter into the allocator; CutOff
// needs the copy to build its specs.
FileLedger::FileLedger(Text path, Text uuid, int major, MinorRange range)
    : path_(std::move(path)), uuid_(uuid), major_(major), total_(range.Size())
{
    range_.emplace(std::move(uuid), major, range);
}

FileLedger::FileLedger(Text path, std::vector<UnitSpec> units)
    : path_(std::move(path)), total_(static_cast<int>(units.size()))
{
    list_.emplace(std::move(units));
}

FileLedger::~FileLedger()
{
    if (fd_ >= 0) ::close(fd_);
}

void FileLedger::ReadBack()
{
    std::lock_guard<std::mutex> lock(mutex_);
    std::ifstream in(path_, std::ios::binary);
    if (!in) {
        // A file that exists but cannot be opened must stop the run: taken as empty, its units
        // would be handed out again.
        if (::access(path_.c_str(), F_OK) == 0) throw LedgerError(path_ + ": " + SystemReason());
        return;
    }
    std::stringstream buffer;
    buffer << in.rdbuf();
    const Text content = buffer.str();
    if (in.bad()) throw LedgerError(path_ + ": cannot be read");
    empty_ = content.empty();

    std::size_t start = 0;
    for (int number = 1; start < content.size(); ++number) {
        const std::size_t end = content.find('\n', start);
        const bool terminated = end != Text::npos;
        // With "a\nb" the first line ends at 1 and start becomes 2; the second has no line end, so
        // start becomes 3, the size, and the loop stops.
        const Text line = content.substr(start, terminated ? end - start : Text::npos);
        start = terminated ? end + 1 : content.size();
        if (number == 1 && line + "\n" == LedgerHeader()) continue;
        LedgerRow row;
        Text reason;
        if (ParseLedgerRow(line, row, reason)) {
            if (range_) range_->Replay(row);
            if (list_) list_->Replay(row);
            // A last row that parses counts even without its line end, but the next append must
            // supply that line end first.
            needsLineEnd_ = !terminated;
            continue;
        }
        // A last line without its line end is a row whose append was cut off
        // by a crash: it was never acknowledged, so it counts for nothing.
        if (!terminated) {
            tornRow_ = true;
            needsLineEnd_ = true;
            break;
        }
        throw LedgerError(path_ + ":" + DecimalText(number) + ": " + reason);
    }
}

void FileLedger::OpenForAppend()
{
    if (fd_ >= 0) return;
    fd_ = ::open(path_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd_ < 0) throw LedgerError(path_ + ": " + SystemReason());
    if (empty_) {
        WriteAll(LedgerHeader());
        // A new file's name must reach the disk too, or a power cut can lose
        // the whole file with its synced rows.
        const std::size_t slash = path_.rfind('/');
        const Text directory = slash == Text::npos ? Text(".") : path_.substr(0, slash + 1);
        const int dir = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dir >= 0) {
            ::fsync(dir);
            ::close(dir);
        }
    }
    if (needsLineEnd_) WriteAll("\n");
    empty_ = false;
    needsLineEnd_ = false;
}

void FileLedger::WriteAll(const Text& bytes)
{
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
        // A signal came before a byte was written, so the same rest is tried again; a short write
        // moves done on instead.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw LedgerError(path_ + ": " + SystemReason());
        done += static_cast<std::size_t>(n);
    }
}

std::optional<int> FileLedger::NextMinor()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return range_ ? range_->Take() : std::nullopt;
}

std::optional<UnitSpec> FileLedger::NextUnit()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return list_ ? list_->Take() : std::nullopt;
}

void FileLedger::Record(const LedgerRow& row)
{
    std::lock_guard<std::mutex> lock(mutex_);
    OpenForAppend();
    // One write per row: rows of several stations never interleave.
    WriteAll(FormatLedgerRow(row));
    // A failed sync throws before the allocator hears of the row, so the unit's state in memory
    // stays as it was.
    if (::fsync(fd_) != 0) throw LedgerError(path_ + ": " + SystemReason());
    if (row.result == "started") return;
    const bool ok = row.result == "ok";
    // A row of another batch is still written to the file, but it must not finish a minor of this
    // range.
    if (range_ && range_->SameBatch(row)) range_->Finish(row.minor, ok);
    if (list_ && list_->Knows(row)) list_->Finish(UnitSpec{row.name, row.uuid, row.major, row.minor}, ok);
}

void FileLedger::Release(const UnitSpec& unit)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // No row is written: the unit ends as not ok in memory alone.
    if (range_) range_->Finish(unit.minor, false);
    if (list_) list_->Finish(unit, false);
}

std::vector<UnitSpec> FileLedger::CutOff() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (list_) return list_->CutOff();
    std::vector<UnitSpec> units;
    // A range knows bare minors, so the name stays empty and uuid and major come from the
    // constructor.
    for (const int minor : range_->CutOff()) units.push_back(UnitSpec{Text(), uuid_, major_, minor});
    return units;
}

int FileLedger::Left() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return list_ ? list_->Left() : range_->Left();
}

}  // namespace beacon
