/*
 * Follows a label from its texts to paper. The QR text and the ZPL are compared with literal
 * strings; PDF pages and preview images are rendered, read back with a QR reader and compared with
 * that same QR text. The last test sends one unit through both print formats to a CUPS scheduler
 * it starts itself, and then provokes two failures. The QR text checks therefore carry the others:
 * an error there would pass unnoticed through the decoding tests.
 */
#include <gtest/gtest.h>

#include <QImage>
#include <fstream>

#include "cups_scheduler.hpp"
#include "label.hpp"
#include "label_painter.hpp"
#include "label_printer.hpp"
#include "label_reader.hpp"
#include "label_zpl.hpp"
#include "test_support.hpp"

namespace {

using beacon::LabelContent;
using beacon::testsupport::TempDir;

// Upper case on purpose: the expected QR texts and words are in lower case, so the conversion is
// tested along the way.
const std::string kUuid = "FDA50693A4E24FB1AFCFC6EB07647825";

// Units as a line hands them out: names in Chinese and in ASCII, none, an
// advertiser seen or not, the longest name a module takes.
std::vector<LabelContent> Units()
{
    // The character takes 3 bytes in UTF-8, so the loop stops at 82 of them, 246 bytes. One more
    // would make 249 and pass the limit of 248, and no character is ever cut in half.
    std::string longest;
    while (longest.size() + 3 <= 248) longest += "信";
    // The order matters: the printing test picks the second unit by its index.
    return {
        {kUuid, 10001, 1, "B-1", "C4:7F:51:00:00:01"},
        {kUuid, 10001, 2, "会议室 3F-东", ""},
        {kUuid, 0, 65535, "", "C4:7F:51:00:00:03"},
        {"00112233445566778899aabbccddeeff", 65535, 0, "a=b,\"c\" ^~_", ""},
        {kUuid, 7, 42, longest, "C4:7F:51:00:00:05"},
    };
}

void Save(const std::string& path, const std::string& bytes)
{
    // The stream is a temporary, closed at the end of the statement, so the file is complete
    // before a tool opens it. Binary mode keeps the bytes as they are.
    std::ofstream(path, std::ios::binary) << bytes;
}

TEST(LabelText, QrTextIsKeyValueLinesAScriptCanSplit)
{
    // An empty name keeps its line, while an empty address has none. An = inside a name is not
    // escaped, so a script has to split each line at its first = only.
    const struct {
        LabelContent label;
        std::string text;
    } cases[] = {
        {{kUuid, 10001, 3, "B-3", ""},
         "uuid=fda50693a4e24fb1afcfc6eb07647825\nmajor=10001\nminor=3\nname=B-3\n"},
        {{kUuid, 0, 65535, "", "C4:7F:51:00:00:03"},
         "uuid=fda50693a4e24fb1afcfc6eb07647825\nmajor=0\nminor=65535\nname=\naddress=C4:7F:51:00:00:03\n"},
        {{kUuid, 1, 2, "会议室=东", ""},
         "uuid=fda50693a4e24fb1afcfc6eb07647825\nmajor=1\nminor=2\nname=会议室=东\n"},
    };
    for (const auto& c : cases) EXPECT_EQ(beacon::LabelQrText(c.label), c.text);
}

TEST(LabelText, WordsSplitTheDashedUuidAfterItsThirdGroup)
{
    const LabelContent label{kUuid, 10001, 3, "B-3", ""};
    // The dash after the third group stays at the end of the first line, so the two lines joined
    // give the full 36 characters, 19 and 17.
    EXPECT_EQ(beacon::LabelLineText(label, beacon::LabelLine::UuidStart), "fda50693-a4e2-4fb1-");
    EXPECT_EQ(beacon::LabelLineText(label, beacon::LabelLine::UuidEnd), "afcf-c6eb07647825");
    EXPECT_EQ(beacon::LabelLineText(label, beacon::LabelLine::Address), "");
}

TEST(LabelZpl, FieldsSitWhereTheLayoutPutsThemWithTheirTextEscaped)
{
    // The name holds the characters ZPL treats specially and one Chinese character, so the QR
    // field and the name field both show the escaping.
    const LabelContent label{kUuid, 10001, 3, "B^1~_信", "C4:7F:51:00:00:03"};
    // Positions are in dots, 8 to the millimetre: 40x30 gives a width of 320 and a length of 240,
    // 50x25 gives 400 and 200. The words beside the code start at half the width, 160 or 200. On
    // 40x30 the uuid lines go below the code and start at the left edge, on 50x25 they stay in the
    // right half.
    const struct {
        const char* size;
        std::vector<std::string> fields;  // in order, each a line of the format
    } cases[] = {
        {"40x30",
         {"^XA", "^CI28", "^CW1,E:ANMDS.TTF", "^PW320", "^LL240", "^LH0,0",
          "^FO18,18^BQN,2,3^FH^FDMA,uuid=fda50693a4e24fb1afcfc6eb07647825_0Amajor=10001_0Aminor=3_0A"
          "name=B_5E1_7E_5F_E4_BF_A1_0Aaddress=C4:7F:51:00:00:03_0A^FS",
          "^FO160,12^A1N,36,36^FH^FDB_5E1_7E_5F_E4_BF_A1^FS", "^FO160,56^A0N,27,24^FH^FDmajor 10001^FS",
          "^FO160,88^A0N,27,27^FH^FDminor 3^FS", "^FO160,120^A0N,21,15^FH^FDC4:7F:51:00:00:03^FS",
          "^FO12,164^A0N,29,28^FH^FDfda50693-a4e2-4fb1-^FS", "^FO12,200^A0N,29,29^FH^FDafcf-c6eb07647825^FS",
          "^XZ"}},
        {"50x25",
         {"^XA", "^CI28", "^CW1,E:ANMDS.TTF", "^PW400", "^LL200", "^LH0,0",
          "^FO18,18^BQN,2,3^FH^FDMA,uuid=fda50693a4e24fb1afcfc6eb07647825_0Amajor=10001_0Aminor=3_0A"
          "name=B_5E1_7E_5F_E4_BF_A1_0Aaddress=C4:7F:51:00:00:03_0A^FS",
          "^FO200,12^A1N,36,36^FH^FDB_5E1_7E_5F_E4_BF_A1^FS", "^FO200,54^A0N,26,26^FH^FDmajor 10001^FS",
          "^FO200,83^A0N,26,26^FH^FDminor 3^FS", "^FO200,112^A0N,21,20^FH^FDC4:7F:51:00:00:03^FS",
          "^FO200,139^A0N,21,17^FH^FDfda50693-a4e2-4fb1-^FS",
          "^FO200,165^A0N,21,20^FH^FDafcf-c6eb07647825^FS", "^XZ"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        std::string expected;
        for (const std::string& field : c.fields) expected += field + "\n";
        // The whole format is compared, so a field out of order or an extra one fails as well.
        EXPECT_EQ(beacon::LabelZpl(label, *beacon::FindLabelSize(c.size)), expected);
    }
}

TEST(LabelZpl, FieldDataEscapesWhatZplWouldReadOtherwise)
{
    // The underscore introduces a hex pair in the field data, so it has to be escaped itself:
    // "a_5Fb" written plainly would be read as a different text. Bytes outside ASCII are escaped
    // one by one, three pairs for each Chinese character here.
    const struct {
        std::string bytes;
        std::string data;
    } cases[] = {
        {"B-1 ok", "B-1 ok"},
        {"^XZ", "_5EXZ"},
        {"~JA", "_7EJA"},
        {"a_b", "a_5Fb"},
        {"\n\t", "_0A_09"},
        {"\x7f", "_7F"},
        {"信标", "_E4_BF_A1_E6_A0_87"},
    };
    for (const auto& c : cases) EXPECT_EQ(beacon::ZplFieldData(c.bytes), c.data) << c.bytes;
}

// Every page of a PDF of labels decodes to its unit's QR text and shows its
// words, in both sizes.
TEST(LabelPdf, EachPageDecodesToItsUnitAndShowsItsWords)
{
    const std::vector<LabelContent> units = Units();
    for (const beacon::LabelSize& size : beacon::LabelSizes()) {
        SCOPED_TRACE(size.name);
        // A directory for each size, so that pages of one size cannot be taken for those of the
        // other.
        TempDir dir;
        const QByteArray pdf = beacon::LabelPdf(units, size);
        ASSERT_FALSE(pdf.isEmpty());
        Save(dir / "labels.pdf", pdf.toStdString());
        const std::vector<std::string> pages =
            beacon::testsupport::RasterisePdf(dir / "labels.pdf", dir.Path());
        // Page and unit counts must agree before the loop uses one index for both.
        ASSERT_EQ(pages.size(), units.size());
        const std::vector<std::string> texts = beacon::testsupport::PdfPageTexts(dir / "labels.pdf");
        ASSERT_EQ(texts.size(), units.size());
        for (std::size_t i = 0; i < units.size(); ++i) {
            SCOPED_TRACE(units[i].minor);
            EXPECT_EQ(beacon::testsupport::ReadQrCode(pages[i]), beacon::LabelQrText(units[i]));
            // As a reader shows it: Chinese as Chinese, not zbar's guess.
            EXPECT_EQ(beacon::testsupport::ReadQrCode(pages[i], true), beacon::LabelQrText(units[i]));
            // Words as pdftotext reads them back: the longest name is cut short.
            for (const beacon::LabelLine line :
                 {beacon::LabelLine::Major, beacon::LabelLine::Minor, beacon::LabelLine::Address,
                  beacon::LabelLine::UuidStart, beacon::LabelLine::UuidEnd}) {
                // A unit without an address has an empty line text, which is found in any page, so
                // it needs no special case.
                EXPECT_NE(texts[i].find(beacon::LabelLineText(units[i], line)), std::string::npos)
                    << texts[i];
            }
            // Leaves out the 246-byte name, which does not fit the label whole; the QR check above
            // still covers it in full.
            if (units[i].name.size() < 100) {
                EXPECT_NE(texts[i].find(units[i].name), std::string::npos) << texts[i];
            }
        }
    }
}

// A window's preview at the printer's own 8 dots a millimetre reads; the
// longest name packs the code too densely for that, and reads at 12.
TEST(LabelImage, PreviewAtPrinterDotsDecodes)
{
    TempDir dir;
    for (const beacon::LabelSize& size : beacon::LabelSizes()) {
        for (const LabelContent& unit : Units()) {
            SCOPED_TRACE(std::string(size.name) + " minor " + std::to_string(unit.minor));
            // Only the 246-byte name is longer than 200 bytes, so only its image is drawn at 12
            // dots.
            const int dots = unit.name.size() > 200 ? 12 : 8;
            const QImage image = beacon::LabelImage(unit, size, dots);
            // Size follows from the dots: 40 mm is 320 pixels at 8 and 480 at 12.
            EXPECT_EQ(image.width(), static_cast<int>(size.widthMm * dots));
            EXPECT_EQ(image.height(), static_cast<int>(size.heightMm * dots));
            // The same file is written over for each unit. If a save failed and the test went on,
            // the reader would decode the previous unit's image.
            ASSERT_TRUE(image.save(QString::fromStdString(dir / "preview.png")));
            EXPECT_EQ(beacon::testsupport::ReadQrCode(dir / "preview.png"), beacon::LabelQrText(unit));
        }
    }
}

// Through a CUPS scheduler of the test's own: a PDF job and a raw ZPL job
// land as they were sent; a queue CUPS does not know and a stopped print
// service are faults with CUPS's words.
TEST(CupsLabelPrinter, JobsLandAsSentAndFaultsSayWhy)
{
    TempDir dir;
    const std::vector<std::string> queues{"beacon-labels-pdf", "beacon-labels-zpl"};
    // Declared after the directory and therefore destroyed before it, as its files lie inside.
    const std::unique_ptr<beacon::testsupport::CupsScheduler> cups =
        beacon::testsupport::CupsScheduler::Start(dir / "cups", queues);
    ASSERT_TRUE(cups) << "cupsd did not start";
    ::setenv("CUPS_SERVER", cups->Socket().c_str(), 1);
    const beacon::LabelSize size = *beacon::FindLabelSize("50x25");
    // The unit with a Chinese name and no address.
    const LabelContent unit = Units()[1];

    beacon::CupsLabelPrinter pdf(QString::fromStdString(queues[0]), beacon::LabelFormat::Pdf, size);
    // Print returns a fault that tests false when the job was accepted.
    EXPECT_FALSE(pdf.Print(unit));
    beacon::CupsLabelPrinter zpl(QString::fromStdString(queues[1]), beacon::LabelFormat::Zpl, size);
    EXPECT_FALSE(zpl.Print(unit));

    const std::vector<std::string> pdfJobs = cups->JobDocuments(queues[0]);
    ASSERT_EQ(pdfJobs.size(), 1u);
    Save(dir / "job.pdf", pdfJobs[0]);
    const std::vector<std::string> pages = beacon::testsupport::RasterisePdf(dir / "job.pdf", dir.Path());
    ASSERT_EQ(pages.size(), 1u);
    // The PDF job is checked by what its page decodes to, the ZPL job below byte for byte.
    EXPECT_EQ(beacon::testsupport::ReadQrCode(pages[0]), beacon::LabelQrText(unit));
    EXPECT_EQ(cups->JobDocuments(queues[1]), std::vector<std::string>{beacon::LabelZpl(unit, size)});

    beacon::CupsLabelPrinter unknown(QStringLiteral("beacon-labels-none"), beacon::LabelFormat::Zpl, size);
    const beacon::LabelFault refused = unknown.Print(unit);
    EXPECT_EQ(refused.kind, beacon::LabelFault::Refused);
    // The wording comes from CUPS, so the test asks only that there is some.
    EXPECT_FALSE(refused.detail.isEmpty());

    // Must succeed, or the next job would reach a running scheduler and prove nothing.
    ASSERT_TRUE(cups->Stop());
    // Uses the printer object that worked before: an earlier success must not hide that the
    // service has gone.
    const beacon::LabelFault stopped = zpl.Print(unit);
    EXPECT_EQ(stopped.kind, beacon::LabelFault::Refused) << stopped.detail.toStdString();
    EXPECT_FALSE(stopped.detail.isEmpty());
    ::unsetenv("CUPS_SERVER");
}

}  // namespace
