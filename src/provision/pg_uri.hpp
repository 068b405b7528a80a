// A libpq connection URI taken apart for Qt SQL's PostgreSQL driver, which
// takes the host, port, database and user one by one and everything else as
// a list of options. Plain C++: no Qt.
#pragma once

#include "text.hpp"

namespace beacon {

struct PgTarget {
    Text host;      // a name, an address, a socket folder or a comma list; empty: libpq's default
    int port = -1;  // -1: libpq's default (or the ports are among the options)
    Text database;
    Text user;
    // Every other parameter as key='value' pairs joined by ";", the driver's
    // separator, with the program's defaults for the time limits and the
    // application name where the URI gives none.
    Text options;
};

// Why a URI cannot be used.
struct UriFault {
    enum Reason {
        NoFault,
        BadPercent,    // a % not followed by two hex digits
        PercentZero,   // %00, which no value may hold
        Scheme,        // not postgresql:// or postgres://
        Password,      // it holds a password
        BadIpv6,       // an IPv6 address without its closing bracket
        AfterIpv6,     // something else than a port or the next host after one
        BadParameter,  // a parameter that is not key=value
        BadPort,       // detail: the port
        Semicolon,     // detail: the parameter whose value holds a ';'
    } reason = NoFault;
    Text detail;
};

// Reads postgresql://[user@][host][:port][,host[:port]...][/database][?key=value&...]
// (also postgres://) as libpq does, percent-decoding every part. Gives false
// with why when libpq would refuse the URI or when it carries a password:
// the password comes from ~/.pgpass or PGPASSWORD only. No fault ever holds
// the password.
bool ParsePgUri(const Text& uri, PgTarget& target, UriFault& fault);

}  // namespace beacon
