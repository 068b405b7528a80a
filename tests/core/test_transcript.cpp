#include <gtest/gtest.h>

#include <string>

#include "transcript.hpp"

namespace {

using beacon::Transcript;

const Text kMark = "[dropped]\n";

TEST(Transcript, KeepsEverythingUpToTheBound)
{
    Transcript transcript(kMark, 64);
    EXPECT_EQ(transcript.Contents(), "");
    transcript.Append("OK\r\n\n");
    transcript.Append(Text("AB\0CD", 5));
    EXPECT_EQ(transcript.Contents(), Text("OK\r\n\nAB\0CD", 10));
    transcript.Append(Text(54, 'x'));
    EXPECT_EQ(transcript.Size(), 64u);
    EXPECT_EQ(transcript.DroppedBytes(), 0u);
    EXPECT_EQ(transcript.Contents().compare(0, 5, "OK\r\n\n"), 0);
}

// Whatever the pieces, what is shown is the mark and the whole lines among
// the latest `bound` bytes, and the room held never passes the bound.
TEST(Transcript, FeedPastTheBoundKeepsTheLatestLinesBehindTheMark)
{
    const std::size_t bound = 64;
    for (const std::size_t piece : {1u, 7u, 63u, 64u, 65u, 200u}) {
        SCOPED_TRACE(piece);
        Transcript transcript(kMark, bound);
        std::string all;
        for (int i = 0; all.size() < 5000; ++i) all += "line " + std::to_string(i) + "\n";
        for (std::size_t at = 0; at < all.size(); at += piece) transcript.Append(all.substr(at, piece));

        const std::string latest = all.substr(all.size() - bound);
        EXPECT_EQ(transcript.Contents(), kMark + latest.substr(latest.find('\n') + 1));
        EXPECT_EQ(transcript.Size(), bound);
        EXPECT_EQ(transcript.DroppedBytes(), all.size() - bound);
        EXPECT_LE(transcript.Capacity(), bound);
    }
}

// A mark given as a maker is made only when it is shown: never while
// nothing was dropped.
TEST(Transcript, MarkIsMadeOnlyOnceTextWasDropped)
{
    int made = 0;
    Transcript transcript(
        [&made] {
            ++made;
            return kMark;
        },
        8);
    transcript.Append("abc\n");
    EXPECT_EQ(transcript.Contents(), "abc\n");
    EXPECT_EQ(made, 0);
    transcript.Append("defg\nhi\n");
    EXPECT_EQ(transcript.Contents(), kMark + "hi\n");
    EXPECT_EQ(made, 1);
}

TEST(Transcript, MemoryStaysFlatOnceTheBoundIsReached)
{
    Transcript transcript(kMark, 4096);
    const Text chunk = Text(2048, 'z') + "\n";
    transcript.Append(chunk);
    transcript.Append(chunk);
    const std::size_t held = transcript.Capacity();
    EXPECT_EQ(held, 4096u);
    for (int i = 0; i < 10000; ++i) transcript.Append(chunk);
    EXPECT_EQ(transcript.Capacity(), held);
    EXPECT_EQ(transcript.Contents(), kMark + chunk);
}

}  // namespace
