/*
 * Turns response bytes, arriving in pieces of any size, into a status, a location and a body by a
 * state machine. Feed hands the bytes to TakeLine or TakeBody according to the state; whole lines
 * go to OnLine, whose handlers pick the next state, and StartBody chooses how the body will end.
 * Both takers move the caller's pointer and size forward, which is what brings the loop in Feed to
 * its end. Complete and Failed are final. Close must be called when the connection ends, since a
 * body without a length completes only there.
 */
#include "http_response.hpp"

#include <algorithm>
#include <cstring>

namespace beacon {

// TakeBody doubles from 256, so with such a cap the last doubling lands on it exactly (32768, then
// 65536).
static_assert((HttpResponse::kMaxBodyBytes & (HttpResponse::kMaxBodyBytes - 1)) == 0,
              "the body grows in powers of two up to its cap");

namespace {

bool IsBlank(char c)
{
    return c == ' ' || c == '\t';
}

// Works on the half-open range from..to; a range of blanks alone gives an empty text.
Text TrimBlanks(const Text& s, std::size_t from, std::size_t to)
{
    while (from < to && IsBlank(s[from])) ++from;
    while (to > from && IsBlank(s[to - 1])) --to;
    return s.substr(from, to - from);
}

bool SameIgnoringCase(const Text& a, const char* b)
{
    const std::size_t n = std::strlen(b);
    if (a.size() != n) return false;
    for (std::size_t i = 0; i < n; ++i) {
        if (FoldAscii(a[i]) != FoldAscii(b[i])) return false;
    }
    return true;
}

bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

}  // namespace

void HttpResponse::Feed(const char* data, std::size_t size)
{
    // One piece may hold several lines and the start of the body, so the state is looked at afresh
    // on each turn.
    while (size > 0 && !Done()) {
        switch (state_) {
            case State::FixedBody:
                TakeBody(data, size, bodyLeft_);
                // The cap was checked when bodyLeft_ was set, so TakeBody cannot fail here; the
                // state test keeps Failed from being overwritten should that change.
                if (state_ == State::FixedBody && bodyLeft_ == 0) state_ = State::Complete;
                break;
            case State::BodyToClose:
                TakeBody(data, size, size);
                break;
            case State::ChunkData:
                TakeBody(data, size, bodyLeft_);
                if (state_ == State::ChunkData && bodyLeft_ == 0) state_ = State::ChunkEnd;
                break;
            default:
                if (TakeLine(data, size)) OnLine();
                break;
        }
    }
}

void HttpResponse::Close()
{
    if (Done()) return;
    if (state_ == State::BodyToClose) {
        state_ = State::Complete;
    } else {
        Fail(Failure::CutShort);
    }
}

HttpResponse::Phase HttpResponse::CurrentPhase() const
{
    switch (state_) {
        case State::StatusLine:
            return Phase::StatusLine;
        case State::HeaderLines:
            return Phase::HeaderLines;
        case State::Complete:
            return Phase::Complete;
        case State::Failed:
            return Phase::Failed;
        // The chunk-size lines, chunk ends and trailers count as Body too.
        default:
            return Phase::Body;
    }
}

bool HttpResponse::TakeLine(const char*& data, std::size_t& size)
{
    const auto* end = static_cast<const char*>(std::memchr(data, '\n', size));
    // line_ keeps what earlier calls brought, so a line split over several pieces is joined here.
    const std::size_t part = end != nullptr ? static_cast<std::size_t>(end - data) : size;
    // One byte more than the cap may be the CR of the line end.
    if (line_.size() + part > kMaxLineBytes + 1) {
        Fail(Failure::LineTooLong);
        return false;
    }
    line_.append(data, part);
    const std::size_t used = end != nullptr ? part + 1 : part;
    data += used;
    size -= used;
    if (end == nullptr) return false;
    // Done only once the LF is there, so a CR that ended the previous piece is still found and
    // removed.
    if (!line_.empty() && line_.back() == '\r') line_.pop_back();
    // 8193 bytes pass the first check; if the last was a CR, 8192 remain and the line is accepted,
    // otherwise it is one too long.
    if (line_.size() > kMaxLineBytes) {
        Fail(Failure::LineTooLong);
        return false;
    }
    return true;
}

void HttpResponse::OnLine()
{
    switch (state_) {
        case State::StatusLine:
            ++headerLines_;
            OnStatusLine();
            break;
        case State::HeaderLines:
            ++headerLines_;
            OnHeaderLine();
            break;
        case State::ChunkSize:
            OnChunkSizeLine();
            break;
        case State::ChunkEnd:
            if (!line_.empty()) return Fail(Failure::Malformed);
            state_ = State::ChunkSize;
            break;
        case State::Trailers:
            // Trailer contents are dropped, but they share the count with the headers: after 60
            // header lines, 40 trailers still fit.
            if (line_.empty()) {
                state_ = State::Complete;
            } else if (++fieldLines_ > kMaxHeaderLines) {
                return Fail(Failure::TooManyLines);
            }
            break;
        default:
            break;
    }
    // Comes after the handlers because they read line_; without it the next line would be appended
    // to this one.
    line_.clear();
}

void HttpResponse::OnStatusLine()
{
    // The second field of blank-separated fields, runs of blanks as one.
    std::size_t pos = 0;
    while (pos < line_.size() && IsBlank(line_[pos])) ++pos;
    while (pos < line_.size() && !IsBlank(line_[pos])) ++pos;
    while (pos < line_.size() && IsBlank(line_[pos])) ++pos;
    // For "HTTP/1.1 200 OK", pos is 9 and end is 12, which gives 200.
    std::size_t end = pos;
    while (end < line_.size() && !IsBlank(line_[end])) ++end;
    status_ = 0;
    // Nine digits make at most 999999999, which fits an int, so the sum below cannot overflow.
    if (end > pos && end - pos <= 9 && std::all_of(line_.begin() + pos, line_.begin() + end, IsDigit)) {
        for (std::size_t i = pos; i < end; ++i) status_ = status_ * 10 + (line_[i] - '0');
    }
    state_ = State::HeaderLines;
}

void HttpResponse::OnHeaderLine()
{
    if (line_.empty()) return StartBody();
    // Counted before the line is looked at, so ignored and folded lines use up the limit too.
    if (++fieldLines_ > kMaxHeaderLines) return Fail(Failure::TooManyLines);
    const std::size_t colon = line_.find(':');
    // A folded continuation line, or one without a name, carries nothing we use.
    if (colon == Text::npos || IsBlank(line_[0])) return;
    const Text name = TrimBlanks(line_, 0, colon);
    if (SameIgnoringCase(name, "Location")) {
        if (!haveLocation_) location_ = TrimBlanks(line_, colon + 1, line_.size());
        haveLocation_ = true;
    } else if (SameIgnoringCase(name, "Content-Length")) {
        const Text value = TrimBlanks(line_, colon + 1, line_.size());
        if (value.empty() || !std::all_of(value.begin(), value.end(), IsDigit))
            return Fail(Failure::Malformed);
        // Leading zeros are left out of the digit count: "00042" has two significant digits and
        // gives 42, and "000" has none and gives 0.
        const std::size_t digits = value.find_first_not_of('0');
        // Anything of more than 9 significant digits is far beyond the cap.
        std::size_t length = kMaxBodyBytes + 1;
        if (digits == Text::npos) {
            length = 0;
        } else if (value.size() - digits <= 9) {
            length = std::stoul(value.substr(digits));
        }
        // A repeated header with the same number is accepted; two different numbers would leave
        // the end of the body undecided.
        if (haveLength_ && length != length_) return Fail(Failure::Malformed);
        haveLength_ = true;
        length_ = length;
    } else if (SameIgnoringCase(name, "Transfer-Encoding")) {
        // Only the last coding tells how the body ends.
        const std::size_t comma = line_.rfind(',');
        // Takes what follows the last comma, so "gzip, chunked" gives "chunked". A comma before
        // the colon belongs to the name and does not count.
        const std::size_t from = comma == Text::npos || comma < colon ? colon + 1 : comma + 1;
        const bool chunked = SameIgnoringCase(TrimBlanks(line_, from, line_.size()), "chunked");
        // Both flags are set anew each time, so the last Transfer-Encoding header decides.
        chunked_ = chunked;
        otherCoding_ = !chunked;
    }
}

void HttpResponse::StartBody()
{
    // Tested before the headers that describe a body, because a 304 may state a Content-Length
    // without sending those bytes.
    if ((status_ >= 100 && status_ < 200) || status_ == 204 || status_ == 304) {
        state_ = State::Complete;
    } else if (chunked_ || otherCoding_) {
        // Transfer-Encoding wins over Content-Length; length_ is then not used, not even to refuse
        // an oversized body.
        state_ = chunked_ ? State::ChunkSize : State::BodyToClose;
    } else if (haveLength_) {
        if (length_ > kMaxBodyBytes) return Fail(Failure::BodyTooLarge);
        body_.reserve(length_);
        bodyLeft_ = length_;
        // An empty body has to complete here: in FixedBody it would wait for a byte that never
        // comes, and Close would then report CutShort.
        state_ = length_ == 0 ? State::Complete : State::FixedBody;
    } else {
        state_ = State::BodyToClose;
    }
}

void HttpResponse::OnChunkSizeLine()
{
    // Hex digits, then maybe blanks and ";" with extensions, which are ignored.
    std::size_t pos = 0;
    std::size_t size = 0;
    while (pos < line_.size() && HexDigitValue(line_[pos]) >= 0) {
        size = size * 16 + static_cast<std::size_t>(HexDigitValue(line_[pos]));
        // Checked after each digit, so size stays far from wrapping however many digits follow.
        // "1A" gives 1 * 16 + 10 = 26.
        if (size > kMaxBodyBytes) return Fail(Failure::BodyTooLarge);
        ++pos;
    }
    if (pos == 0) return Fail(Failure::Malformed);
    const std::size_t rest = line_.find_first_not_of(" \t", pos);
    if (rest != Text::npos && line_[rest] != ';') return Fail(Failure::Malformed);
    // The limit is for all chunks together: with 60000 bytes held, 5536 are left, and a chunk of
    // 6000 is refused before its data is read.
    if (size > kMaxBodyBytes - body_.size()) return Fail(Failure::BodyTooLarge);
    bodyLeft_ = size;
    state_ = size == 0 ? State::Trailers : State::ChunkData;
}

void HttpResponse::TakeBody(const char*& data, std::size_t& size, std::size_t most)
{
    const std::size_t take = std::min(size, most);
    // For a body that runs to the close this is the only size check. Subtracting from the cap
    // cannot wrap, as body_ never grows past it.
    if (take > kMaxBodyBytes - body_.size()) return Fail(Failure::BodyTooLarge);
    if (body_.size() + take > body_.capacity()) {
        // Powers of two up to the cap: a string asked for less than twice
        // its capacity takes twice that, which could overshoot the cap.
        std::size_t capacity = 256;
        while (capacity < body_.size() + take) capacity *= 2;
        body_.reserve(std::min(capacity, kMaxBodyBytes));
    }
    body_.append(data, take);
    data += take;
    size -= take;
    // A body that runs to the close has no count, and subtracting from its zero would wrap around.
    if (state_ != State::BodyToClose) bodyLeft_ -= take;
}

// Drops the unfinished line and the partial body, so Body() is empty after a failure, while the
// status and location read so far stay.
void HttpResponse::Fail(Failure why)
{
    state_ = State::Failed;
    failure_ = why;
    line_.clear();
    line_.shrink_to_fit();
    body_.clear();
    body_.shrink_to_fit();
}

}  // namespace beacon
