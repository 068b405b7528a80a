/*
 * Checks an incremental HTTP reply parser by feeding it bytes and comparing its phase, failure,
 * status, location and body. A table of replies is replayed in several piece sizes, since a socket
 * may split a reply anywhere. Separate tests cover finishing without a close, counting header
 * lines as they end, and stopping on replies that never end. Close stands for the server closing
 * the connection, which completes some replies and cuts others short.
 */
#include "http_response.hpp"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace {

using beacon::HttpResponse;
using Failure = HttpResponse::Failure;
using Phase = HttpResponse::Phase;
using namespace std::string_literals;

// Taken from the parser, so the boundary rows that use them move with its limits.
const std::size_t kCap = HttpResponse::kMaxBodyBytes;
const std::size_t kLine = HttpResponse::kMaxLineBytes;

struct ReplyCase {
    const char* name;
    Text reply;
    bool closeAfter;  // the server closes the connection after these bytes
    Phase phase;      // Complete or Failed
    Failure failure;
    int status;
    Text location;
    Text body;
};

// GoogleTest finds this by argument-dependent lookup and prints the row's name; otherwise it would
// dump the struct's raw bytes.
void PrintTo(const ReplyCase& c, std::ostream* os)
{
    *os << c.name;
}

// Each line passed in must bring its own line end; the last "\r\n" here is the blank line that
// closes the header block.
Text Headers(const Text& lines)
{
    return "HTTP/1.1 200 OK\r\n" + lines + "\r\n";
}

// Frames data as one chunk: its size in lower-case hex, a line end, the data, a line end. The
// digits are taken from the lowest up and put in front, so 1000 gives 8, then e, then 3: "3e8".
// The test for an empty size lets zero bytes still produce "0".
Text Chunk(const Text& data)
{
    static const char kHex[] = "0123456789abcdef";
    Text size;
    for (std::size_t n = data.size(); n > 0 || size.empty(); n /= 16) size.insert(size.begin(), kHex[n % 16]);
    return size + "\r\n" + data + "\r\n";
}

// Numbered so that the lines differ. Callers rely on the count: 99 of these plus a Content-Length
// line make 100 header lines, which pass, while 101 fail.
Text ManyHeaderLines(std::size_t count)
{
    Text lines;
    for (std::size_t i = 0; i < count; ++i) lines += "X-Line: " + std::to_string(i) + "\r\n";
    return lines;
}

// A body of exactly the cap, used on both sides of the limit: accepted as it is, refused with one
// more byte.
const Text kFull(kCap, 'n');
const Text kChunked = "Transfer-Encoding: chunked\r\n";

// Boundary rows come in pairs. "X: " plus kLine - 3 bytes is a line of exactly kLine without its
// line end and passes; one more byte fails. Nine status digits are read as a number, ten count as
// 0. Equal repeated lengths are accepted, differing ones are malformed. Chunk size 10001 is hex
// for 65537, so that row relies on the cap being smaller. Chunked framing overrides a length if
// chunked is the last coding named; if another coding follows it, the body runs to the close.
const ReplyCase kCases[] = {
    // Status lines.
    {"Status200WithLength", Headers("Content-Length: 5\r\n") + "hello", false, Phase::Complete, Failure::None,
     200, "", "hello"},
    {"NoReasonPhrase", "HTTP/1.0 404\r\nContent-Length: 2\r\n\r\nno", false, Phase::Complete, Failure::None,
     404, "", "no"},
    {"RunsOfBlanks", "HTTP/1.1   302 \t Found\r\n\r\n", true, Phase::Complete, Failure::None, 302, "", ""},
    {"BareLineFeeds", "HTTP/1.1 200 OK\nContent-Length: 2\n\nok", false, Phase::Complete, Failure::None, 200,
     "", "ok"},
    {"StatusNotANumberCountsAsZero", "HTTP/1.1 OK\r\n\r\nbody", true, Phase::Complete, Failure::None, 0, "",
     "body"},
    {"StatusWithLettersCountsAsZero", "HTTP/1.1 2OO OK\r\n\r\nx", true, Phase::Complete, Failure::None, 0, "",
     "x"},
    {"NegativeStatusCountsAsZero", "HTTP/1.1 -200 OK\r\n\r\nx", true, Phase::Complete, Failure::None, 0, "",
     "x"},
    {"TenDigitStatusCountsAsZero", "HTTP/1.1 2000000000 OK\r\n\r\nx", true, Phase::Complete, Failure::None, 0,
     "", "x"},
    {"NineDigitStatus", "HTTP/1.1 000000299 OK\r\n\r\nx", true, Phase::Complete, Failure::None, 299, "", "x"},
    {"OneFieldOnly", "garbage\r\n\r\nx", true, Phase::Complete, Failure::None, 0, "", "x"},
    {"GarbageWithoutHeaderEnd", "SSH-2.0-OpenSSH_9.2\r\n", true, Phase::Failed, Failure::CutShort, 0, "", ""},
    {"ClosedAtOnce", "", true, Phase::Failed, Failure::CutShort, 0, "", ""},
    {"ClosedInStatusLine", "HTTP/1.1 200", true, Phase::Failed, Failure::CutShort, 0, "", ""},

    // Header lines.
    {"LocationInAnyCase", "HTTP/1.1 302 Found\r\nlOcAtIoN: \t/next?a=1 \r\nContent-Length: 0\r\n\r\n", false,
     Phase::Complete, Failure::None, 302, "/next?a=1", ""},
    {"FirstLocationCounts", "HTTP/1.1 301 Moved\r\nLocation: /one\r\nLocation: /two\r\n\r\n", true,
     Phase::Complete, Failure::None, 301, "/one", ""},
    {"LinesWithoutColonIgnored", Headers("no colon here\r\n folded: line\r\nContent-Length: 1\r\n") + "z",
     false, Phase::Complete, Failure::None, 200, "", "z"},
    {"LongestLine", Headers("X: " + Text(kLine - 3, 'h') + "\r\nContent-Length: 1\r\n") + "z", false,
     Phase::Complete, Failure::None, 200, "", "z"},
    {"LineOneByteTooLong", Headers("X: " + Text(kLine - 2, 'h') + "\r\n") + "z", true, Phase::Failed,
     Failure::LineTooLong, 200, "", ""},
    {"StatusLineTooLong", "HTTP/1.1 200 " + Text(kLine, 'r') + "\r\n\r\n", true, Phase::Failed,
     Failure::LineTooLong, 0, "", ""},
    {"HundredHeaderLines", Headers(ManyHeaderLines(99) + "Content-Length: 1\r\n") + "z", false,
     Phase::Complete, Failure::None, 200, "", "z"},
    {"TooManyHeaderLines", Headers(ManyHeaderLines(101)) + "z", true, Phase::Failed, Failure::TooManyLines,
     200, "", ""},
    {"ClosedInHeaders", "HTTP/1.1 200 OK\r\nContent-Length: 1\r\n", true, Phase::Failed, Failure::CutShort,
     200, "", ""},

    // Content-Length.
    {"BytesAfterTheBodyIgnored", Headers("Content-Length: 3\r\n") + "abcdef", true, Phase::Complete,
     Failure::None, 200, "", "abc"},
    {"ZeroLength", Headers("Content-Length: 0\r\n"), false, Phase::Complete, Failure::None, 200, "", ""},
    {"LengthAtTheCap", Headers("Content-Length: " + std::to_string(kCap) + "\r\n") + kFull, false,
     Phase::Complete, Failure::None, 200, "", kFull},
    {"LengthOverTheCap", Headers("Content-Length: " + std::to_string(kCap + 1) + "\r\n"), false,
     Phase::Failed, Failure::BodyTooLarge, 200, "", ""},
    {"LengthOfTwentyDigits", Headers("Content-Length: 00099999999999999999999\r\n"), false, Phase::Failed,
     Failure::BodyTooLarge, 200, "", ""},
    {"LengthNotANumber", Headers("Content-Length: 12a\r\n") + "x", true, Phase::Failed, Failure::Malformed,
     200, "", ""},
    {"NegativeLength", Headers("Content-Length: -1\r\n") + "x", true, Phase::Failed, Failure::Malformed, 200,
     "", ""},
    {"SameLengthTwice", Headers("Content-Length: 2\r\nContent-Length: 2\r\n") + "ab", false, Phase::Complete,
     Failure::None, 200, "", "ab"},
    {"ConflictingLengths", Headers("Content-Length: 2\r\nContent-Length: 3\r\n") + "abc", true, Phase::Failed,
     Failure::Malformed, 200, "", ""},
    {"BodyCutShort", Headers("Content-Length: 100\r\n") + "partial", true, Phase::Failed, Failure::CutShort,
     200, "", ""},

    // Up to the close.
    {"BodyToClose", Headers("") + "until\r\nclose", true, Phase::Complete, Failure::None, 200, "",
     "until\r\nclose"},
    {"BodyToCloseAtTheCap", Headers("") + kFull, true, Phase::Complete, Failure::None, 200, "", kFull},
    {"BodyToCloseOverTheCap", Headers("") + kFull + "n", true, Phase::Failed, Failure::BodyTooLarge, 200, "",
     ""},
    {"OtherCodingRunsToClose", Headers("Transfer-Encoding: chunked, gzip\r\nContent-Length: 1\r\n") + "raw",
     true, Phase::Complete, Failure::None, 200, "", "raw"},
    {"NoBodyFor204", "HTTP/1.1 204 No Content\r\n\r\nstray", true, Phase::Complete, Failure::None, 204, "",
     ""},
    {"NoBodyFor304", "HTTP/1.1 304 Not Modified\r\n\r\n", false, Phase::Complete, Failure::None, 304, "", ""},
    {"NoBodyFor1xx", "HTTP/1.1 100 Continue\r\n\r\n", false, Phase::Complete, Failure::None, 100, "", ""},

    // Chunked.
    {"Chunked", Headers(kChunked) + "5\r\nhello\r\n6;name=value\r\n world\r\n0\r\n\r\n", false,
     Phase::Complete, Failure::None, 200, "", "hello world"},
    {"ChunkedWinsOverLength",
     Headers("Content-Length: 99\r\ntransfer-encoding: gzip, Chunked\r\n") + Chunk("ab") + "0\r\n\r\n", false,
     Phase::Complete, Failure::None, 200, "", "ab"},
    {"ChunkSizeInUpperCaseHex", Headers(kChunked) + "A \r\n0123456789\r\n0\r\n\r\n", false, Phase::Complete,
     Failure::None, 200, "", "0123456789"},
    {"ChunkedTrailers", Headers(kChunked) + Chunk("x") + "0\r\nX-Sum: 1\r\nX-More: 2\r\n\r\n", false,
     Phase::Complete, Failure::None, 200, "", "x"},
    {"ChunksUpToTheCap", Headers(kChunked) + Chunk(Text(kCap - 1, 'n')) + Chunk("n") + "0\r\n\r\n", false,
     Phase::Complete, Failure::None, 200, "", kFull},
    {"ChunksOverTheCap", Headers(kChunked) + Chunk(Text(kCap - 1, 'n')) + Chunk("nn"), false, Phase::Failed,
     Failure::BodyTooLarge, 200, "", ""},
    {"ChunkSizeOverTheCap", Headers(kChunked) + "10001\r\n", false, Phase::Failed, Failure::BodyTooLarge, 200,
     "", ""},
    {"ChunkSizeOfManyDigits", Headers(kChunked) + "0000000000000000000000001\r\nx\r\n0\r\n\r\n", false,
     Phase::Complete, Failure::None, 200, "", "x"},
    {"ChunkSizeNotHex", Headers(kChunked) + "zz\r\n", true, Phase::Failed, Failure::Malformed, 200, "", ""},
    {"ChunkSizeMissing", Headers(kChunked) + ";ext\r\n", true, Phase::Failed, Failure::Malformed, 200, "",
     ""},
    {"ChunkNotEndedByLineEnd", Headers(kChunked) + "5\r\nhelloX\r\n0\r\n\r\n", true, Phase::Failed,
     Failure::Malformed, 200, "", ""},
    {"ChunkedClosedBeforeLastChunk", Headers(kChunked) + Chunk("hello"), true, Phase::Failed,
     Failure::CutShort, 200, "", ""},
    {"ChunkedClosedInTrailers", Headers(kChunked) + Chunk("hello") + "0\r\n", true, Phase::Failed,
     Failure::CutShort, 200, "", ""},
    {"TooManyTrailerLines", Headers(kChunked) + "0\r\n" + ManyHeaderLines(101) + "\r\n", false, Phase::Failed,
     Failure::TooManyLines, 200, "", ""},
};

// Carries no state of its own; it exists so that each row of kCases runs as a test with its own
// name.
class HttpResponseReply : public testing::TestWithParam<ReplyCase> {};

void Expect(const HttpResponse& response, const ReplyCase& c, const char* how)
{
    // Adds the piece size to the failure messages, as the same row is checked once per size.
    SCOPED_TRACE(how);
    EXPECT_EQ(response.CurrentPhase(), c.phase);
    EXPECT_EQ(response.Why(), c.failure);
    EXPECT_EQ(response.Status(), c.status);
    EXPECT_EQ(response.Location(), c.location);
    EXPECT_EQ(response.Body().size(), c.body.size());
    // Compared as a bool, so that a mismatch doesn't print two bodies that may be as long as the
    // cap; the size check above gives the readable hint.
    EXPECT_TRUE(response.Body() == c.body);
    // Bounds the memory held, not just the length: a string that grew by doubling could reserve
    // more than the cap while its size still looked right.
    EXPECT_LE(response.Body().capacity(), kCap);
}

}  // namespace

// The same outcome whether the reply comes at once, byte by byte, or split
// into reads of uneven sizes.
TEST_P(HttpResponseReply, ReadsTheSameInAnyPieces)
{
    const ReplyCase& c = GetParam();
    // One byte at a time puts a break inside every line end and number; 7 makes breaks fall at
    // shifting places. For the empty reply the first size is 0, which is harmless because the loop
    // below then never runs.
    for (const std::size_t piece : {c.reply.size(), std::size_t{1}, std::size_t{7}, std::size_t{4096}}) {
        HttpResponse response;
        // Feeding goes on even after the parser is done, so a finished or failed response must
        // ignore further bytes. With "abcdef" and a length of 3, the body has to stay "abc".
        for (std::size_t at = 0; at < c.reply.size(); at += piece) {
            response.Feed(c.reply.data() + at, std::min(piece, c.reply.size() - at));
        }
        // Rows without a close must reach their outcome from the bytes alone. In the others, a
        // close after the end or after a failure must not change the outcome.
        if (c.closeAfter) response.Close();
        Expect(response, c, ("pieces of " + std::to_string(piece)).c_str());
    }
}

// The row's name becomes part of the test's name, so it must be unique and made of letters, digits
// or underscores.
INSTANTIATE_TEST_SUITE_P(HttpResponse, HttpResponseReply, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<ReplyCase>& info) { return info.param.name; });

// A client that waits for more only while the reply is unfinished must see
// it finished without a close where the reply says where it ends.
TEST(HttpResponse, EndsWithoutCloseWhereTheReplySaysSo)
{
    for (const Text& reply :
         {Headers("Content-Length: 2\r\n") + "ab", Headers(kChunked) + "2\r\nab\r\n0\r\n\r\n"}) {
        HttpResponse response;
        response.Feed(reply.data(), reply.size());
        EXPECT_TRUE(response.Done()) << reply;
        EXPECT_EQ(response.Body(), "ab");
    }
    // With neither a length nor chunks, the end is known only from the close, so the parser must
    // still be in the body after "ab".
    HttpResponse toClose;
    const Text reply = Headers("") + "ab";
    toClose.Feed(reply.data(), reply.size());
    EXPECT_EQ(toClose.CurrentPhase(), Phase::Body);
}

// Each line of the status and header block is counted as it ends, however the
// reads split it: the caller's time limit per line follows this count.
TEST(HttpResponse, CountsHeaderLinesAsTheyEnd)
{
    HttpResponse response;
    // Each count is the total after that piece. A line counts at its line feed, not at the
    // carriage return: "00 OK\r" leaves 0 and the next "\n" makes 1. The blank line is counted
    // too, giving 4, and the body byte adds nothing.
    const std::vector<std::pair<Text, std::size_t>> steps = {
        {"HTTP/1.1 2", 0}, {"00 OK\r", 0}, {"\nContent-", 1}, {"Length: 1\r\nX: y\r\n", 3},
        {"\r\n", 4},       {"b", 4},
    };
    for (const auto& [bytes, lines] : steps) {
        response.Feed(bytes.data(), bytes.size());
        EXPECT_EQ(response.HeaderLinesRead(), lines) << "after \"" << bytes << '"';
    }
    EXPECT_EQ(response.CurrentPhase(), Phase::Complete);
}

// Hostile replies stop the reading early: what was taken in before the stop
// stays within a line's or the body's cap, so nothing more can pile up.
TEST(HttpResponse, StopsEarlyOnEndlessReplies)
{
    // The parser sees head once and then piece over and over. mostTaken limits the bytes fed from
    // the repeated pieces; head is not included.
    struct Endless {
        const char* name;
        Text head;
        Text piece;  // repeated for ever
        Failure failure;
        std::size_t mostTaken;
    };
    // Most limits leave room for overshoot, because a whole piece is fed before the loop looks
    // again: a line may pass kLine by up to 4096 bytes. The chunked row allows 2000 more than the
    // cap because each 1000 bytes of data carry 7 bytes of framing. For header lines, 101 lines of
    // 6 bytes are 606, well under 1000.
    const Endless cases[] = {
        {"header line", "HTTP/1.1 200 OK\r\nX-Pad: ", Text(4096, 'p'), Failure::LineTooLong, kLine + 4096},
        {"status line", "HTTP/1.1 200 ", Text(4096, 'p'), Failure::LineTooLong, kLine + 4096},
        {"header lines", "HTTP/1.1 200 OK\r\n", "X: y\r\n", Failure::TooManyLines, 1000},
        {"chunked body", Headers(kChunked), Chunk(Text(1000, 'c')), Failure::BodyTooLarge, kCap + 2000},
        {"body to the close", Headers(""), Text(4096, 'b'), Failure::BodyTooLarge, kCap + 4096},
    };
    for (const Endless& c : cases) {
        HttpResponse response;
        response.Feed(c.head.data(), c.head.size());
        std::size_t taken = 0;
        // The second condition ends the loop for a parser that never stops; taken is then above
        // mostTaken and the check below fails instead of the test hanging.
        while (!response.Done() && taken <= c.mostTaken) {
            response.Feed(c.piece.data(), c.piece.size());
            taken += c.piece.size();
        }
        EXPECT_EQ(response.Why(), c.failure) << c.name;
        EXPECT_LE(taken, c.mostTaken) << c.name;
        // What had been collected before the failure must be dropped, so a caller can't mistake
        // part of a body for a whole one.
        EXPECT_TRUE(response.Body().empty()) << c.name;
    }
}
