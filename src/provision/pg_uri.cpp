/*
 * Reads a connection URI from left to right: scheme, user, host and port pairs, database, query
 * parameters. The parts are percent-decoded and gathered in one map under libpq's parameter names,
 * so a later part overrides an earlier one of the same name. The map is then split between the
 * target's own fields and its options string, with defaults filling the gaps and each option
 * quoted. The first fault found ends the work with false.
 */
#include "pg_uri.hpp"

#include <map>
#include <utility>
#include <vector>

#include "integer_text.hpp"

namespace beacon {

namespace {

// Parameters libpq takes that the driver gets from its own settings.
constexpr char kHost[] = "host";
constexpr char kPort[] = "port";
constexpr char kDatabase[] = "dbname";
constexpr char kUser[] = "user";
constexpr char kPassword[] = "password";

// Given unless the URI says otherwise: a server that is gone must not hold a
// station for minutes (connect, and an unanswered TCP connection), and the
// server's activity list names the program.
const std::pair<const char*, const char*> kDefaults[] = {
    {"connect_timeout", "2"},  {"keepalives_idle", "10"},     {"keepalives_interval", "5"},
    {"keepalives_count", "3"}, {"tcp_user_timeout", "20000"}, {"application_name", "beacon-provision"},
};

// Works on a part already cut out at the URI's separators, so %2F in a host is a slash of a socket
// folder and does not start the database. On false, out holds only what came before the bad
// escape.
bool PercentDecode(const Text& in, Text& out, UriFault& fault)
{
    out.clear();
    for (std::size_t i = 0; i < in.size(); ++i) {
        if (in[i] != '%') {
            out += in[i];
            continue;
        }
        // Both digits must lie inside the string, so "%4" at the end is a fault. "%2F" gives 2 and
        // 15, and 2 * 16 + 15 = 47 is the slash.
        const int high = i + 2 < in.size() ? HexDigitValue(in[i + 1]) : -1;
        const int low = i + 2 < in.size() ? HexDigitValue(in[i + 2]) : -1;
        if (high < 0 || low < 0) {
            fault = UriFault{UriFault::BadPercent, Text()};
            return false;
        }
        if (high == 0 && low == 0) {
            fault = UriFault{UriFault::PercentZero, Text()};
            return false;
        }
        out += static_cast<char>(high * 16 + low);
        i += 2;
    }
    return true;
}

// A value for the driver's option list: quoted as libpq reads it.
Text Quoted(const Text& value)
{
    Text quoted = "'";
    for (const char c : value) {
        // Without the backslash a quote would end the value early: it's becomes 'it\'s'.
        if (c == '\\' || c == '\'') quoted += '\\';
        quoted += c;
    }
    return quoted + "'";
}

// Digits alone, so a sign or a blank is refused, and within 1 to 65535, so 0 and 65536 are refused
// too.
bool IsPort(const Text& text)
{
    std::int32_t port = 0;
    return !text.empty() && text.find_first_not_of("0123456789") == Text::npos &&
           TryParseIntegerText(text, port) && port > 0 && port <= 65535;
}

}  // namespace

// target is emptied first and may be partly filled when the result is false, since database and
// user are set before the port and the options are checked. fault is written on failure only.
bool ParsePgUri(const Text& uri, PgTarget& target, UriFault& fault)
{
    target = PgTarget();
    std::size_t p = 0;
    for (const char* scheme : {"postgresql://", "postgres://"}) {
        if (uri.compare(0, Text(scheme).size(), scheme) == 0) p = Text(scheme).size();
    }
    if (p == 0) {
        fault = UriFault{UriFault::Scheme, Text()};
        return false;
    }
    std::map<Text, Text> values;
    const auto store = [&](const Text& key, const Text& raw) {
        Text decoded;
        if (!PercentDecode(raw, decoded, fault)) return false;
        // An empty value is not stored, so it neither overrides an earlier one nor holds back a
        // default: "?connect_timeout=" still gives 2.
        if (!decoded.empty()) values[key] = decoded;
        return true;
    };

    // user[:password]@ before the first "/", as libpq looks for it.
    const std::size_t at = uri.find_first_of("@/", p);
    if (at != Text::npos && uri[at] == '@') {
        const Text credentials = uri.substr(p, at - p);
        // Searched before decoding, so a colon within the user name has to be written %3A.
        // "user:@" passes, as nothing follows the colon.
        const std::size_t colon = credentials.find(':');
        if (colon != Text::npos && colon + 1 < credentials.size()) {
            fault = UriFault{UriFault::Password, Text()};
            return false;
        }
        if (!store(kUser, credentials.substr(0, colon))) return false;
        p = at + 1;
    }

    // host[:port] pairs separated by commas; an IPv6 address in brackets.
    Text hosts;
    // Gets a comma whenever hosts does, which keeps the nth port with the nth host: "a:5433,b"
    // gives "a,b" and "5433,".
    Text ports;
    char end = 0;
    for (bool first = true;; first = false) {
        if (!first) {
            hosts += ',';
            ports += ',';
        }
        if (p < uri.size() && uri[p] == '[') {
            const std::size_t close = uri.find(']', p);
            if (close == Text::npos || close == p + 1) {
                fault = UriFault{UriFault::BadIpv6, Text()};
                return false;
            }
            hosts += uri.substr(p + 1, close - p - 1);
            p = close + 1;
            if (p < uri.size() && Text(":/?,").find(uri[p]) == Text::npos) {
                fault = UriFault{UriFault::AfterIpv6, Text()};
                return false;
            }
        } else {
            const std::size_t stop = std::min(uri.find_first_of(":/?,", p), uri.size());
            hosts += uri.substr(p, stop - p);
            p = stop;
        }
        // The character at p that stopped the scan, or 0 at the end of the URI; the steps below
        // choose by it which part comes next.
        end = p < uri.size() ? uri[p] : 0;
        if (end == ':') {
            const std::size_t stop = std::min(uri.find_first_of("/?,", p + 1), uri.size());
            ports += uri.substr(p + 1, stop - p - 1);
            p = stop;
            end = p < uri.size() ? uri[p] : 0;
        }
        if (end != ',') break;
        ++p;
    }
    // Commas alone count as no host given, and the same goes for the ports.
    if (hosts.find_first_not_of(',') != Text::npos && !store(kHost, hosts)) return false;
    if (ports.find_first_not_of(',') != Text::npos && !store(kPort, ports)) return false;
    if (end == '/') {
        const std::size_t stop = std::min(uri.find('?', p + 1), uri.size());
        if (!store(kDatabase, uri.substr(p + 1, stop - p - 1))) return false;
        p = stop;
        end = p < uri.size() ? uri[p] : 0;
    }
    if (end == '?') {
        std::size_t start = p + 1;
        // A "?" or "&" at the very end leaves start equal to the size, which substr still accepts;
        // the empty pair is then skipped.
        while (start <= uri.size()) {
            const std::size_t amp = std::min(uri.find('&', start), uri.size());
            const Text pair = uri.substr(start, amp - start);
            start = amp + 1;
            if (pair.empty()) continue;
            const std::size_t equals = pair.find('=');
            if (equals == Text::npos || pair.find('=', equals + 1) != Text::npos) {
                fault = UriFault{UriFault::BadParameter, Text()};
                return false;
            }
            Text key;
            if (!PercentDecode(pair.substr(0, equals), key, fault)) return false;
            // Compared after decoding, so "pass%77ord" is refused as well.
            if (key == kPassword) {
                fault = UriFault{UriFault::Password, Text()};
                return false;
            }
            // libpq's own spelling of a plain SSL request.
            if (key == "ssl" && pair.substr(equals + 1) == "true") {
                values["sslmode"] = "require";
                continue;
            }
            if (!store(key, pair.substr(equals + 1))) return false;
        }
    }

    // Indexing adds an empty entry for a missing key. The loop over values further down skips
    // these four names, so it copies no such entry into the options.
    target.database = values[kDatabase];
    target.user = values[kUser];
    const Text host = values[kHost];
    const Text port = values[kPort];
    // One host and one port go to the driver's own settings; a list of
    // several goes to libpq as it stands.
    const bool single = host.find(',') == Text::npos && port.find(',') == Text::npos;
    std::vector<std::pair<Text, Text>> options;
    if (single) {
        target.host = host;
        if (!port.empty() && !IsPort(port)) {
            fault = UriFault{UriFault::BadPort, port};
            return false;
        }
        // IsPort has accepted the text by now, so stoi cannot throw; without a port the field
        // stays -1.
        if (!port.empty()) target.port = std::stoi(port);
    } else {
        options.emplace_back(kHost, host);
        if (!port.empty()) options.emplace_back(kPort, port);
    }
    for (const auto& [key, value] : values) {
        if (key != kHost && key != kPort && key != kDatabase && key != kUser)
            options.emplace_back(key, value);
    }
    for (const auto& [key, value] : kDefaults) {
        if (values.count(key) == 0) options.emplace_back(key, value);
    }
    // Covers host and port in their list form too, as they are options by then.
    for (const auto& [key, value] : options) {
        // The driver turns every ";" into a blank, inside quotes too.
        if (value.find(';') != Text::npos || key.find_first_of("; ='\\") != Text::npos) {
            fault = UriFault{UriFault::Semicolon, key};
            return false;
        }
        if (!target.options.empty()) target.options += ';';
        target.options += key + "=" + Quoted(value);
    }
    return true;
}

}  // namespace beacon
