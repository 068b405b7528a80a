// Labels of a run through the real beacon-provision binary: reprinted from
// its ledger to a PDF, read back as a phone (zbarimg) and a person
// (pdftotext) would.
#include <gtest/gtest.h>

#include <fstream>

#include "label_reader.hpp"
#include "provision_run.hpp"

namespace {

using namespace beacon::provisiontest;
namespace reader = beacon::testsupport;

// What a label's QR code says, as the README documents it.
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

}  // namespace
