// The job file: what the line's window saves and beacon-provision --job runs.
#include <gtest/gtest.h>

#include <QFile>

#include <fstream>

#include "command_line.hpp"
#include "job.hpp"
#include "test_support.hpp"

namespace beacon {

namespace {

using testsupport::TempDir;

// Puts the program's name in front, so the cases list just what follows it. The list is taken by
// value because it is changed.
CommandLine Parse(std::vector<Text> arguments)
{
    arguments.insert(arguments.begin(), "beacon-provision");
    return ParseCommandLine(arguments);
}

void Write(const std::string& path, const std::string& content)
{
    // Binary mode keeps "\r\n" and bytes such as 0xFF as the cases spell them. The temporary
    // stream closes at the end of the statement, so the file is complete before it is parsed.
    std::ofstream(path, std::ios::binary) << content;
}

// A job's file read back gives the same file, and the command line reading it
// the same options as given one by one.
TEST(JobTest, SavedAndOpenedAgainIsTheSameJob)
{
    // The values are picked to strain a format of key=value lines: a repeated port, an empty text,
    // characters outside ASCII, blanks inside and in front of a value, and values that hold "="
    // themselves, as " OK=1" does.
    const std::vector<std::vector<Text>> lines = {
        {"--port",          "ttyUSB0",
         "--port",          "/dev/ttyUSB1",
         "--uuid",          "FDA50693-A4E2-4FB1-AFCF-C6EB07647825",
         "--major",         "10",
         "--minor",         "100-199",
         "--name",          "灯{minor}",
         "--ledger",        "/srv/line/l.csv",
         "--next",          "replug",
         "--count",         "7",
         "--expect",        "",
         "--reply-timeout", "1500",
         "--verify-advert", "8",
         "--label-printer", "line-labels",
         "--label-format",  "zpl",
         "--label-size",    "50x25"},
        {"--port", "ttyUSB0", "--station", "A 1", "--units", "/srv/units.csv", "--ledger",
         "postgresql://line@db.example/beacons?sslmode=require", "--next", "none", "--expect", " OK=1"},
    };
    TempDir dir;
    for (const std::vector<Text>& given : lines) {
        const CommandLine line = Parse(given);
        ASSERT_EQ(line.action, CommandLine::Action::Proceed) << line.text.toStdString();
        Job job;
        job.options = line.options;
        job.sounds = true;
        job.pin = HashPin(QStringLiteral("2468"));
        QString error;
        ASSERT_TRUE(SaveJob(QString::fromStdString(dir / "line.job"), job, error)) << error.toStdString();

        Job read;
        JobFault fault;
        ASSERT_TRUE(LoadJob(QString::fromStdString(dir / "line.job"), read, fault))
            << JobFaultText("line.job", fault).toStdString();
        // Comparing the written form covers the ports, the numbers and the texts in one check.
        EXPECT_EQ(FormatJob(read), FormatJob(job));
        EXPECT_TRUE(read.sounds);
        // The PIN is also checked by matching it, which shows that the hash still works after the
        // trip through the file.
        EXPECT_TRUE(PinMatches(QStringLiteral("2468"), read.pin));

        const CommandLine fromJob = Parse({"--job", dir / "line.job"});
        ASSERT_EQ(fromJob.action, CommandLine::Action::Proceed) << fromJob.text.toStdString();
        // Sounds and PIN are copied from the saved job, so a difference between the two texts can
        // come from the options alone. The hash must be copied rather than made again, since a new
        // one would have another salt.
        Job again;
        again.options = fromJob.options;
        again.sounds = job.sounds;
        again.pin = job.pin;
        EXPECT_EQ(FormatJob(again), FormatJob(job));
    }
}

// Each fault names the job's line; options the job gives cannot be given
// again beside it, others can.
TEST(JobTest, AFaultNamesItsLine)
{
    struct Case {
        const char* content;
        const char* says;  // in the message
    };
    const Case cases[] = {
        {"port=ttyUSB0\n", "job.job:1: not a job file"},
        {"\n# made by hand\n[beacon-job]\nversion=2\nport=ttyUSB0\n",
         "job.job:4: the job was written by a newer "
         "program (version 2)"},
        {"[beacon-job]\nport=ttyUSB0\nversion=1\n", "job.job:2: the job names no version"},
        {"[beacon-job]\r\nversion=1\r\nport=ttyUSB0\r\ncolour=red\r\n", "job.job:4: not a setting of a job"},
        {"[beacon-job]\nversion=1\nport\n", "job.job:3: not a setting"},
        {"[beacon-job]\nversion=1\ndry-run=1\n", "job.job:3: not a setting"},
        {"[beacon-job]\nversion=1\nmajor=65536\n", "job.job:3: --major: \"65536\" is not valid"},
        {"[beacon-job]\nversion=1\nport=a\nport=a\n", "job.job:4: --port: \"a\" is not valid"},
        {"[beacon-job]\nversion=1\nsounds=loud\n", "job.job:3: not a setting"},
        {"[beacon-job]\nversion=1\nname=\xff\n", "is not UTF-8 text"},
        {"", "job.job:1: not a job file"},
    };
    TempDir dir;
    const std::string path = dir / "job.job";
    for (const Case& c : cases) {
        Write(path, c.content);
        const CommandLine line = Parse({"--job", path});
        ASSERT_EQ(line.action, CommandLine::Action::Error) << c.content;
        // Searched for as a part, because the message may hold more, such as the folder in front
        // of the file's name.
        EXPECT_NE(line.text.toStdString().find(c.says), std::string::npos) << line.text.toStdString();
    }

    // The file begins with a UTF-8 byte order mark, which must not hide the heading on the first
    // line.
    Write(path,
          "\xEF\xBB\xBF[beacon-job]\nversion=1\nport=ttyUSB0\nuuid=fda50693a4e24fb1afcfc6eb07647825\n"
          "major=1\nminor=1-4\nledger=l.csv\nnext=none\n");
    const CommandLine more = Parse({"--job", path, "--port", "ttyUSB1", "--count", "2"});
    ASSERT_EQ(more.action, CommandLine::Action::Proceed) << more.text.toStdString();
    // The port may be repeated, so the one on the command line joins the job's, in the order in
    // which the two were given.
    EXPECT_EQ(more.options.ports, (std::vector<Text>{"ttyUSB0", "ttyUSB1"}));
    // A file the job names is found beside it.
    EXPECT_EQ(more.options.ledger, dir / "l.csv");
    // The major comes before "--job" here, so the clash must be found whichever of the two is read
    // first.
    const CommandLine twice = Parse({"--major", "2", "--job", path});
    ASSERT_EQ(twice.action, CommandLine::Action::Error);
    EXPECT_NE(twice.text.toStdString().find("--major"), std::string::npos) << twice.text.toStdString();
    const CommandLine missing = Parse({"--job", dir / "none.job"});
    ASSERT_EQ(missing.action, CommandLine::Action::Error);
    EXPECT_NE(missing.text.toStdString().find("cannot be read"), std::string::npos)
        << missing.text.toStdString();
}

TEST(JobTest, APinIsKeptOnlyAsASaltedHash)
{
    const Text hash = HashPin(QStringLiteral("0815"));
    EXPECT_EQ(hash.find("0815"), Text::npos);
    EXPECT_NE(HashPin(QStringLiteral("0815")), hash);  // salted anew each time
    EXPECT_TRUE(PinMatches(QStringLiteral("0815"), hash));
    // Near misses: another last digit, nothing, one digit more and a trailing blank. The PIN is
    // compared as a whole text, neither trimmed nor shortened.
    for (const char* other : {"0816", "", "08150", "0815 "})
        EXPECT_FALSE(PinMatches(QString(other), hash)) << other;
    // A stored value that is not a whole hash must match nothing, not even the plain PIN stored as
    // itself or a hash that lacks its last two characters.
    for (const Text& broken : {Text(), Text("0815"), Text("md5$1$00$00"), hash.substr(0, hash.size() - 2)})
        EXPECT_FALSE(PinMatches(QStringLiteral("0815"), broken)) << broken;

    Job job;
    // Each setting takes one line, so this port would be read back as "tty" followed by a stray
    // line "USB0". Saving has to refuse it and leave no file behind.
    job.options.ports = {"tty\nUSB0"};
    QString error;
    TempDir dir;
    EXPECT_FALSE(SaveJob(QString::fromStdString(dir / "bad.job"), job, error));
    EXPECT_FALSE(QFile::exists(QString::fromStdString(dir / "bad.job")));
}

}  // namespace

}  // namespace beacon
