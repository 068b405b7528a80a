// Text kept for showing later, bounded: once more than the bound has come,
// the oldest bytes make room for the newest, and what is shown starts with a
// mark that says earlier text was dropped. Memory grows with the text up to
// the bound and never beyond it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "text.hpp"

namespace beacon {

class Transcript {
public:
    // A stream that never stops (a module stuck sending at full speed) adds
    // about 580 MB an hour; this much of it is kept.
    static constexpr std::size_t kDefaultBound = 64 * 1024 * 1024;

    // dropMark is put in front of the text once earlier text was dropped.
    explicit Transcript(Text dropMark, std::size_t bound = kDefaultBound);
    // The same, with the mark made only when it is first shown (a mark in
    // the window's code page needs the converter, which a start-up that
    // drops nothing never loads).
    explicit Transcript(std::function<Text()> makeDropMark, std::size_t bound = kDefaultBound);

    void Append(const char* data, std::size_t size);
    void Append(const Text& text) { Append(text.data(), text.size()); }

    // The text kept, oldest first. Once earlier text was dropped: the mark,
    // then the kept text from its first whole line on.
    Text Contents() const;
    // Bytes kept, and bytes dropped so far.
    std::size_t Size() const { return ring_.size(); }
    std::uint64_t DroppedBytes() const { return dropped_; }
    // Bytes held for the text: never more than the bound.
    std::size_t Capacity() const { return ring_.capacity(); }

private:
    const std::function<Text()> makeDropMark_;
    const std::size_t bound_;
    // The kept bytes; once it holds bound_ of them, a ring whose oldest byte
    // is at head_.
    std::vector<char> ring_;
    std::size_t head_ = 0;
    std::uint64_t dropped_ = 0;
};

}  // namespace beacon
