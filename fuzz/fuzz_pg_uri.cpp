// The PostgreSQL ledger's URI from any bytes, and the same URI carrying a
// password.
//
// The input is read as a URI: a refused one gives a reason; an accepted one
// gives the driver no password among its options. Then a password is put
// where libpq would take it, once as user:password@ after the scheme and once
// as the query's password parameter (its name percent-encoded or not), each
// time with two secrets: every such URI is refused, and with the same reason
// whatever the secret, so no reason ever holds a password.
#include <algorithm>
#include <cstdint>

#include "fuzz_check.hpp"
#include "pg_uri.hpp"

namespace {

using beacon::ParsePgUri;
using beacon::PgTarget;

// Neither holds "@", "/", "&" or "=", which would move it out of the place
// it is put in.
const char* const kSecrets[] = {"s3cret-Pw", "other_9"};
// The parameter's name as libpq reads it once decoded.
const char* const kPasswordKeys[] = {"password", "%70assword", "pass%77ord"};

// The URI after its scheme, or all of it.
Text AfterScheme(const Text& uri)
{
    for (const Text scheme : {"postgresql://", "postgres://"}) {
        if (uri.compare(0, scheme.size(), scheme) == 0) return uri.substr(scheme.size());
    }
    return uri;
}

Text Without(Text text, const Text& bytes)
{
    text.erase(std::remove_if(text.begin(), text.end(), [&](char c) { return bytes.find(c) != Text::npos; }),
               text.end());
    return text;
}

// Each key of the driver's options: key='value' pairs joined by ";", which
// no value holds.
bool OptionsHoldPassword(const Text& options)
{
    std::size_t start = 0;
    while (start < options.size()) {
        std::size_t end = options.find(';', start);
        if (end == Text::npos) end = options.size();
        if (options.substr(start, options.find('=', start) - start) == "password") return true;
        start = end + 1;
    }
    return false;
}

// Both secrets in the same place: both refused, with one reason.
template <typename MakeUri>
void CheckRefusedAlike(MakeUri makeUri)
{
    beacon::UriFault faults[2];
    for (int i = 0; i < 2; ++i) {
        PgTarget target;
        FUZZ_CHECK(!ParsePgUri(makeUri(kSecrets[i]), target, faults[i]));
        FUZZ_CHECK(faults[i].reason != beacon::UriFault::NoFault);
        FUZZ_CHECK(faults[i].detail.find(kSecrets[i]) == Text::npos);
    }
    FUZZ_CHECK(faults[0].reason == faults[1].reason && faults[0].detail == faults[1].detail);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const Text uri(reinterpret_cast<const char*>(data), size);
    PgTarget target;
    beacon::UriFault fault;
    if (ParsePgUri(uri, target, fault)) {
        FUZZ_CHECK(!OptionsHoldPassword(target.options));
    } else {
        FUZZ_CHECK(fault.reason != beacon::UriFault::NoFault);
    }

    const Text rest = AfterScheme(uri);
    // user:password@: the first "@" or "/" after the scheme is the one put in.
    CheckRefusedAlike([&](const Text& secret) { return "postgresql://line:" + secret + "@" + rest; });
    // ?password=...: the first "?" is the one put in, and with no "@" or "]"
    // in the query neither the user part nor an IPv6 address reaches past it.
    const std::size_t question = rest.find('?');
    const Text authority = rest.substr(0, question);
    const Text query = question == Text::npos ? Text() : Without(rest.substr(question + 1), "@]");
    const Text key = kPasswordKeys[size % 3];
    CheckRefusedAlike([&](const Text& secret) {
        return "postgresql://" + authority + "?" + key + "=" + secret + "&" + query;
    });
    return 0;
}
