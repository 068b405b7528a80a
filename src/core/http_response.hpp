// An HTTP/1.x response read as its bytes arrive, for a client that sent one
// GET and asked the server to close the connection after the reply.
#pragma once

#include <cstddef>

#include "text.hpp"

namespace beacon {

// What is read and how:
// - Lines end with LF or CR LF. A line (the status line, a header line, a
//   chunk-size line, a trailer line) may hold at most kMaxLineBytes bytes
//   without its line end; a longer one fails the reply as soon as it is seen,
//   so no more than that is ever held of it.
// - The status is the second blank-separated field of the first line read as
//   a decimal number; a missing field, or one that is not 1 to 9 digits,
//   counts as 0.
// - Header lines follow up to an empty line; at most kMaxHeaderLines of them
//   (trailers of a chunked body count too). Of the headers only Location,
//   Content-Length and Transfer-Encoding are looked at; names match in any
//   letter case and the first Location counts.
// - The body: none for 1xx, 204 and 304; chunked when the last coding of
//   Transfer-Encoding is "chunked"; otherwise Content-Length bytes when it is
//   given; otherwise everything up to the close of the connection.
// - A body of more than kMaxBodyBytes fails the reply, whether it says so in
//   advance (Content-Length, a chunk size) or its bytes run over.
// - A connection closed before the reply is whole fails it, except for a body
//   that runs to the close. Bytes after a whole reply are ignored.
class HttpResponse {
public:
    static constexpr std::size_t kMaxBodyBytes = 64 * 1024;
    static constexpr std::size_t kMaxLineBytes = 8 * 1024;
    static constexpr std::size_t kMaxHeaderLines = 100;

    enum class Phase { StatusLine, HeaderLines, Body, Complete, Failed };
    enum class Failure {
        None,
        Malformed,     // a header, chunk size or chunk end that is no such thing
        LineTooLong,   // a line of more than kMaxLineBytes
        TooManyLines,  // more than kMaxHeaderLines header and trailer lines
        BodyTooLarge,  // a body of more than kMaxBodyBytes
        CutShort,      // the connection closed before the reply was whole
    };

    // Takes the next bytes from the connection; does nothing once Done().
    void Feed(const char* data, std::size_t size);
    // The server closed the connection.
    void Close();

    Phase CurrentPhase() const;
    bool Done() const { return state_ == State::Complete || state_ == State::Failed; }
    Failure Why() const { return failure_; }
    // Status and header lines taken so far, the status line included.
    std::size_t HeaderLinesRead() const { return headerLines_; }

    int Status() const { return status_; }
    // The first Location header's value without the blanks around it; empty
    // when there is none.
    const Text& Location() const { return location_; }
    // The body as received (chunked bodies decoded).
    const Text& Body() const { return body_; }

private:
    enum class State {
        StatusLine,
        HeaderLines,
        FixedBody,    // bodyLeft_ bytes to come
        BodyToClose,  // up to the close
        ChunkSize,
        ChunkData,  // bodyLeft_ bytes of the chunk to come
        ChunkEnd,   // the empty line after a chunk's data
        Trailers,
        Complete,
        Failed,
    };

    // Collects one line; true with line_ whole (line end removed), false
    // when all of data went into an unfinished line or the line failed.
    bool TakeLine(const char*& data, std::size_t& size);
    void OnLine();
    void OnStatusLine();
    void OnHeaderLine();
    void StartBody();
    void OnChunkSizeLine();
    void TakeBody(const char*& data, std::size_t& size, std::size_t most);
    void Fail(Failure why);

    State state_ = State::StatusLine;
    Failure failure_ = Failure::None;
    Text line_;
    std::size_t headerLines_ = 0;
    std::size_t fieldLines_ = 0;  // header and trailer lines, not counting empty ones
    std::size_t bodyLeft_ = 0;
    int status_ = 0;
    Text location_;
    bool haveLocation_ = false;
    bool haveLength_ = false;
    std::size_t length_ = 0;
    bool chunked_ = false;
    bool otherCoding_ = false;
    Text body_;
};

}  // namespace beacon
