// The update check's reply reader from any bytes: the first byte sets the
// size of the reads the rest is split into (0: all at once); then the server
// closes the connection.
//
// Checked: the outcome (phase, failure, status, Location, body) does not
// depend on how the reads split the reply; after the close the reader is
// done; what it keeps stays within its caps; a failed reply keeps no body.
#include <algorithm>
#include <cstdint>

#include "fuzz_check.hpp"
#include "http_response.hpp"

namespace {

using beacon::HttpResponse;

void Read(HttpResponse& response, const char* data, std::size_t size, std::size_t piece)
{
    if (piece == 0) piece = size;
    for (std::size_t at = 0; at < size; at += piece) response.Feed(data + at, std::min(piece, size - at));
    response.Close();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0) return 0;
    const std::size_t piece = data[0];
    const char* const reply = reinterpret_cast<const char*>(data + 1);
    const std::size_t length = size - 1;

    HttpResponse whole;
    Read(whole, reply, length, 0);
    HttpResponse split;
    Read(split, reply, length, piece);

    for (const HttpResponse* response : {&whole, &split}) {
        FUZZ_CHECK(response->Done());
        FUZZ_CHECK(response->Body().size() <= HttpResponse::kMaxBodyBytes);
        FUZZ_CHECK(response->Body().capacity() <= HttpResponse::kMaxBodyBytes ||
                   response->Body().capacity() <= 15);
        FUZZ_CHECK(response->Location().size() <= HttpResponse::kMaxLineBytes);
        FUZZ_CHECK(response->Status() >= 0 && response->Status() <= 999999999);
        const bool failed = response->CurrentPhase() == HttpResponse::Phase::Failed;
        FUZZ_CHECK(failed == (response->Why() != HttpResponse::Failure::None));
        if (failed) FUZZ_CHECK(response->Body().empty());
    }
    FUZZ_CHECK(whole.CurrentPhase() == split.CurrentPhase());
    FUZZ_CHECK(whole.Why() == split.Why());
    FUZZ_CHECK(whole.Status() == split.Status());
    FUZZ_CHECK(whole.Location() == split.Location());
    FUZZ_CHECK(whole.Body() == split.Body());
    FUZZ_CHECK(whole.HeaderLinesRead() == split.HeaderLinesRead());
    return 0;
}
