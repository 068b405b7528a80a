#include "transcript.hpp"

#include <algorithm>
#include <cstring>

namespace beacon {

namespace {
// The first room taken for the text; it doubles from there up to the bound.
constexpr std::size_t kFirstCapacity = 4096;
}  // namespace

Transcript::Transcript(Text dropMark, std::size_t bound)
    : Transcript([mark = std::move(dropMark)] { return mark; }, bound)
{
}

Transcript::Transcript(std::function<Text()> makeDropMark, std::size_t bound)
    : makeDropMark_(std::move(makeDropMark)), bound_(bound)
{
}

void Transcript::Append(const char* data, std::size_t size)
{
    if (bound_ == 0) {
        dropped_ += size;
        return;
    }
    if (size > bound_) {
        // Only the last bound_ bytes can stay.
        dropped_ += size - bound_;
        data += size - bound_;
        size = bound_;
    }
    // Filling up: the room grows by doubling, to the bound at most.
    const std::size_t fill = std::min(size, bound_ - ring_.size());
    if (fill > 0) {
        const std::size_t needed = ring_.size() + fill;
        if (needed > ring_.capacity())
            ring_.reserve(std::min(bound_, std::max({needed, 2 * ring_.capacity(), kFirstCapacity})));
        ring_.insert(ring_.end(), data, data + fill);
        data += fill;
        size -= fill;
    }
    // Full: the newest bytes take the place of the oldest.
    dropped_ += size;
    while (size > 0) {
        const std::size_t part = std::min(size, bound_ - head_);
        std::memcpy(ring_.data() + head_, data, part);
        head_ = (head_ + part) % bound_;
        data += part;
        size -= part;
    }
}

Text Transcript::Contents() const
{
    Text kept(ring_.begin() + static_cast<std::ptrdiff_t>(head_), ring_.end());
    kept.append(ring_.begin(), ring_.begin() + static_cast<std::ptrdiff_t>(head_));
    if (dropped_ == 0) return kept;
    // The cut may fall inside a line (or a double-byte character): shown from
    // the next line on.
    const std::size_t lineEnd = kept.find('\n');
    if (lineEnd != Text::npos) kept.erase(0, lineEnd + 1);
    return makeDropMark_() + kept;
}

}  // namespace beacon
