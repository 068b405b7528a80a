// Labels of a run through the real beacon-provision binary: printed as the
// units pass through a CUPS scheduler of the test's own, and reprinted from
// the ledger to a PDF, read back as a phone (zbarimg) and a person
// (pdftotext) would.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "cups_scheduler.hpp"
#include "label_reader.hpp"
#include "provision_run.hpp"

namespace {

using namespace beacon::provisiontest;
namespace reader = beacon::testsupport;

// What a label's QR code says, as docs/provisioning.md documents it.
std::string QrText(int major, int minor, const std::string& name)
{
    return "uuid=" + kUuidSent + "\nmajor=" + std::to_string(major) + "\nminor=" + std::to_string(minor) +
           "\nname=" + name + "\n";
}

// Three units, the last of which fails at its minor command: two ok, with
// names a units file gives (Chinese, and a comma and quotes in CSV quoting).
struct ThreeUnits {
    explicit ThreeUnits(const TempDir& dir) : ledger(dir / "ledger.csv"), units(dir / "units.csv")
    {
        std::ofstream(units) << "name,uuid,major,minor\n会议室 3F-东," << kUuid
                             << ",7,1\n\"大堂,\"\"入口\"\"\"," << kUuid << ",7,3\nB-2," << kUuid << ",7,2\n";
        module.SetReplyFor("AT+MINOR0002", "ERROR\r\n");
    }
    std::vector<std::string> Args() const
    {
        return {"--port", module.SlavePath(), "--units", units,     "--ledger",
                ledger,   "--next",           "none",    "--count", "3"};
    }

    beacon::SimModule module;
    const std::string ledger;
    const std::string units;
};

TEST(ProvisionLabels, TheLabelsOfARunsOkUnitsReadBackFromAPdf)
{
    TempDir dir;
    ThreeUnits run(dir);
    const Outcome provisioned = Provision(dir, run.Args());
    ASSERT_EQ(provisioned.exitCode, 1) << provisioned.out << provisioned.err;

    const std::string pdf = dir / "labels.pdf";
    const Outcome all =
        Provision(dir, {"labels", "--ledger", run.ledger, "--pdf", pdf, "--label-size", "50x25"});
    ASSERT_EQ(all.exitCode, 0) << all.err;
    EXPECT_EQ(all.out, "2 label(s) written to " + pdf + "\n");
    const std::vector<std::string> pages = reader::RasterisePdf(pdf, dir.Path());
    const std::vector<std::string> words = reader::PdfPageTexts(pdf);
    ASSERT_EQ(pages.size(), 2u);
    ASSERT_EQ(words.size(), 2u);
    const struct {
        int minor;
        std::string name;
    } labels[] = {{1, "会议室 3F-东"}, {3, "大堂,\"入口\""}};
    for (std::size_t i = 0; i < pages.size(); ++i) {
        SCOPED_TRACE(labels[i].minor);
        EXPECT_EQ(reader::ReadQrCode(pages[i]), QrText(7, labels[i].minor, labels[i].name));
        const std::vector<std::string> expected = {labels[i].name, "major 7",
                                                   "minor " + std::to_string(labels[i].minor),
                                                   "fda50693-a4e2-4fb1-", "afcf-c6eb07647825"};
        for (const std::string& word : expected) {
            EXPECT_NE(words[i].find(word), std::string::npos) << word << " in " << words[i];
        }
    }

    // The minors given pick the labels; none picked is a failure, said as such.
    const Outcome one = Provision(dir, {"labels", "--ledger", run.ledger, "--minor", "2-3", "--pdf", pdf});
    ASSERT_EQ(one.exitCode, 0) << one.err;
    TempDir pages2;
    EXPECT_EQ(reader::RasterisePdf(pdf, pages2.Path()).size(), 1u);
    const Outcome none = Provision(dir, {"labels", "--ledger", run.ledger, "--major", "8", "--pdf", pdf});
    EXPECT_EQ(none.exitCode, 1);
    EXPECT_NE(none.err.find("no unit recorded ok"), std::string::npos) << none.err;
    const Outcome missing = Provision(dir, {"labels", "--ledger", dir / "none.csv", "--pdf", pdf});
    EXPECT_EQ(missing.exitCode, 2) << missing.err;
}

// The rows of a ledger as a run left them, without their times.
std::vector<std::string> RowsWithoutTimes(const std::string& ledger)
{
    std::vector<std::string> rows;
    for (const beacon::LedgerRow& row : LedgerRows(ledger)) {
        std::ostringstream text;
        text << row.minor << ',' << row.name << ',' << row.result << ',' << row.command << ',' << row.claim;
        rows.push_back(text.str());
    }
    return rows;
}

// One job per ok unit while the print service runs, none for the failed
// one; with it stopped, the same ledger, every unit's line saying its label
// was not printed, and the one command that prints them once it runs again.
TEST(ProvisionLabels, ARunPrintsEachOkUnitsLabelAndListsThoseNotPrinted)
{
    TempDir cupsDir;
    const std::string queue = "beacon-run-labels-" + std::to_string(::getpid());
    std::unique_ptr<beacon::testsupport::CupsScheduler> cups =
        beacon::testsupport::CupsScheduler::Start(cupsDir / "cups", {queue});
    ASSERT_TRUE(cups) << "cupsd did not start";
    ::setenv("CUPS_SERVER", cups->Socket().c_str(), 1);

    TempDir printedDir;
    ThreeUnits printed(printedDir);
    std::vector<std::string> args = printed.Args();
    args.insert(args.end(), {"--label-printer", queue});
    const Outcome withLabels = Provision(printedDir, args);
    EXPECT_EQ(withLabels.exitCode, 1) << withLabels.err;
    EXPECT_EQ(withLabels.out.find("label not printed"), std::string::npos) << withLabels.out;
    const std::vector<std::string> jobs = cups->JobDocuments(queue);
    ASSERT_EQ(jobs.size(), 2u);
    const std::string expected[] = {QrText(7, 1, "会议室 3F-东"), QrText(7, 3, "大堂,\"入口\"")};
    for (std::size_t i = 0; i < jobs.size(); ++i) {
        TempDir pages;
        std::ofstream(pages / "job.pdf", std::ios::binary) << jobs[i];
        const std::vector<std::string> images = reader::RasterisePdf(pages / "job.pdf", pages.Path());
        ASSERT_EQ(images.size(), 1u);
        EXPECT_EQ(reader::ReadQrCode(images[0]), expected[i]);
    }

    ASSERT_TRUE(cups->Stop());
    TempDir stoppedDir;
    ThreeUnits stopped(stoppedDir);
    args = stopped.Args();
    args.insert(args.end(), {"--label-printer", queue});
    const Outcome withoutLabels = Provision(stoppedDir, args);
    EXPECT_EQ(withoutLabels.exitCode, 1) << withoutLabels.err;
    EXPECT_EQ(RowsWithoutTimes(stopped.ledger), RowsWithoutTimes(printed.ledger));
    std::istringstream lines(withoutLabels.out);
    int notPrinted = 0;
    for (std::string line; std::getline(lines, line);) {
        const bool ok = line.find("  ok  ") != std::string::npos;
        EXPECT_EQ(
            line.find("  label not printed: the print service did not take the job: ") != std::string::npos,
            ok)
            << line;
        notPrinted += ok;
    }
    EXPECT_EQ(notPrinted, 2);
    const std::string reprint = "  beacon-provision labels --ledger " + stopped.ledger + " --uuid " +
                                kUuidSent + " --major 7 --minor 1,3 --label-printer " + queue + "\n";
    const std::string listed = "2 label(s) not printed; print them again with:\n" + reprint;
    EXPECT_NE(withoutLabels.err.find(listed), std::string::npos) << withoutLabels.err;

    // That command, once the print service runs again, prints them.
    cups = beacon::testsupport::CupsScheduler::Start(cupsDir / "again", {queue});
    ASSERT_TRUE(cups) << "cupsd did not start again";
    ::setenv("CUPS_SERVER", cups->Socket().c_str(), 1);
    std::vector<std::string> words;
    std::istringstream command(reprint);
    for (std::string word; command >> word;) words.push_back(word);
    const Outcome again = Provision(stoppedDir, {words.begin() + 1, words.end()});
    EXPECT_EQ(again.exitCode, 0) << again.err;
    EXPECT_EQ(again.out, "labels printed on " + queue + ": 2 of 2\n");
    EXPECT_EQ(cups->JobDocuments(queue).size(), 2u);
    ::unsetenv("CUPS_SERVER");
}

}  // namespace
