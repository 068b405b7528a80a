// Why an open failed: real devices and lock files, the refused open in a child
// process that runs as an unprivileged user.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <QSerialPort>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "open_failure.hpp"
#include "sim_module.hpp"

namespace {

// A temporary directory that lives as long as the object: made under a unique name, then removed
// with everything the test wrote in it.
class ScratchDir {
public:
    ScratchDir()
    {
        // mkdtemp replaces the six X's in this buffer with the name it picked, so the string must
        // be writable and is kept only afterwards.
        std::string pattern = (std::filesystem::temp_directory_path() / "beacon-open-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        path_ = pattern;
    }
    ~ScratchDir()
    {
        // With an error code, remove_all reports a failed removal there instead of throwing out of
        // a destructor.
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    const std::string& Path() const { return path_; }
    std::string Write(const std::string& name, const std::string& content) const
    {
        const std::string file = path_ + "/" + name;
        // The unnamed stream is closed at the end of this statement, so the content is on file
        // before the path is returned.
        std::ofstream(file, std::ios::binary) << content;
        return file;
    }

private:
    std::string path_;
};

// The name the kernel gives this process, without its newline. The tests expect it wherever this
// process is the holder, so they do not depend on how the test binary is called.
std::string OwnName()
{
    std::string name;
    std::getline(std::ifstream("/proc/self/comm"), name);
    return name;
}

// Runs the probe, as the user nobody when asked, and returns its two lines.
std::string Probe(const std::string& device, bool asNobody)
{
    // Dropping the groups matters as much as the user: one kept from root could still open the
    // device.
    std::string command = asNobody ? "setpriv --reuid=65534 --regid=65534 --clear-groups " : "";
    command += std::string(OPEN_PROBE) + " '" + device + "' 2>/dev/null";
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return "popen failed";
    std::string out;
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) out += buffer;
    const int status = pclose(pipe);
    // A failed probe gets a prefix no case expects, so its output can never pass for a result.
    return status == 0 ? out : "probe failed: " + out;
}

TEST(OpenFailureTest, ReasonsTheSystemGives)
{
    ASSERT_EQ(geteuid(), 0u) << "the refused open needs root to drop to another user";
    beacon::SimModule sim;
    ScratchDir dir;
    // Held the way this program holds a port: open, with its lock file.
    QSerialPort holder(QString::fromStdString(sim.SlavePath()));
    const struct {
        const char* what;
        // Called only when its case runs, so the plain file is not written before then.
        std::function<std::string()> device;
        bool asNobody;
        bool hold;
        // Reason and holder, one per line; with no holder the second line is empty, hence two
        // newlines.
        std::string expected;
    } cases[] = {
        {"free pseudo-terminal", [&] { return sim.SlavePath(); }, false, false, "opened\n\n"},
        {"node the user may not open", [&] { return sim.SlavePath(); }, true, false, "permission\n\n"},
        {"held by another program", [&] { return sim.SlavePath(); }, false, true,
         "busy\n" + OwnName() + "\n"},
        {"held, and the user may not open it either", [&] { return sim.SlavePath(); }, true, true,
         "busy\n" + OwnName() + "\n"},
        {"no such device", [&] { return dir.Path() + "/ttyUSB9"; }, false, false, "gone\n\n"},
        {"not a serial device", [&] { return dir.Write("plain", "x"); }, false, false, "unknown\n\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The probe is a separate process, so it meets a port held by this one.
        if (c.hold) {
            ASSERT_TRUE(holder.open(QIODevice::ReadWrite)) << holder.errorString().toStdString();
        }
        EXPECT_EQ(Probe(c.device(), c.asNobody), c.expected);
        // Frees the port for the next case, which may open it again.
        holder.close();
    }
}

TEST(OpenFailureTest, LockFileNamesTheLiveHolder)
{
    ScratchDir dir;
    const std::string self = std::to_string(getpid());
    const struct {
        const char* what;
        // 2147483646 lies above the highest process id Linux hands out, so no live process can
        // match it.
        std::string content;
        std::string expected;
    } cases[] = {
        {"UUCP style, padded", "      " + self + "\n", OwnName()},
        {"QLockFile style", self + "\nsomeapp\nhost\n", OwnName()},
        {"process gone", "2147483646\n", ""},
        {"not a number", "beacon\n", ""},
        {"empty", "", ""},
        {"negative", "-" + self + "\n", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        dir.Write("LCK..ttyUSB0", c.content);
        EXPECT_EQ(beacon::LockHolder("/dev/ttyUSB0", {QString::fromStdString(dir.Path())}).toStdString(),
                  c.expected);
    }
    // Lock file names follow the device path below /dev.
    EXPECT_EQ(beacon::LockFileName("/dev/pts/3"), "LCK..pts_3");
    EXPECT_EQ(beacon::LockFileName("/tmp/x/ttySIM0"), "LCK.._tmp_x_ttySIM0");
}

}  // namespace
