// The connection URI taken apart for the driver, as libpq reads it.
#include <gtest/gtest.h>

#include "pg_uri.hpp"

namespace {

using beacon::ParsePgUri;
using beacon::PgTarget;

const char kDefaults[] =
    "connect_timeout='2';keepalives_idle='10';keepalives_interval='5';keepalives_count='3';"
    "tcp_user_timeout='20000';application_name='beacon-provision'";

struct UriCase {
    const char* label;
    const char* uri;
    const char* host;
    int port;
    const char* database;
    const char* user;
    const char* options;  // nullptr: the defaults alone
};

void PrintTo(const UriCase& c, std::ostream* out)
{
    *out << c.uri;
}

class PgUriTest : public testing::TestWithParam<UriCase> {};

TEST_P(PgUriTest, GivesTheDriverItsSettings)
{
    const UriCase& c = GetParam();
    PgTarget target;
    beacon::UriFault fault;
    ASSERT_TRUE(ParsePgUri(c.uri, target, fault)) << fault.reason;
    EXPECT_EQ(target.host, c.host);
    EXPECT_EQ(target.port, c.port);
    EXPECT_EQ(target.database, c.database);
    EXPECT_EQ(target.user, c.user);
    EXPECT_EQ(target.options, c.options != nullptr ? c.options : kDefaults);
}

INSTANTIATE_TEST_SUITE_P(
    Uris, PgUriTest,
    testing::Values(
        UriCase{"SocketFolder", "postgresql:///beacon?host=/run/pg%20sockets&port=5433", "/run/pg sockets",
                5433, "beacon", "", nullptr},
        UriCase{"UserHostPort", "postgres://line@db.example:6543/beacon", "db.example", 6543, "beacon",
                "line", nullptr},
        UriCase{"PercentEncodedAndIpv6", "postgresql://us%40er:@[::1]/d%2Fb", "::1", -1, "d/b", "us@er",
                nullptr},
        UriCase{"Nothing", "postgresql://", "", -1, "", "", nullptr},
        // Other parameters pass through, quoted as libpq reads them; the
        // program's defaults give way to the URI's own.
        UriCase{"Parameters",
                "postgresql://h/db?sslmode=verify-full&connect_timeout=3&options=-c%20x%3D'a\\b'", "h", -1,
                "db", "",
                "connect_timeout='3';options='-c x=\\'a\\\\b\\'';sslmode='verify-full';keepalives_idle='10';"
                "keepalives_interval='5';keepalives_count='3';tcp_user_timeout='20000';"
                "application_name='beacon-provision'"},
        // Several hosts go to libpq as a list.
        UriCase{"SeveralHosts", "postgresql://h1:5432,h2:5433/db?ssl=true", "", -1, "db", "",
                "host='h1,h2';port='5432,5433';sslmode='require';connect_timeout='2';keepalives_idle='10';"
                "keepalives_interval='5';keepalives_count='3';tcp_user_timeout='20000';"
                "application_name='beacon-provision'"}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(PgUri, RefusesWhatLibpqWouldAndNeverRepeatsAPassword)
{
    using beacon::UriFault;
    const struct {
        const char* uri;
        UriFault::Reason reason;
        const char* detail;
    } cases[] = {
        {"postgresql://line:s3cret@host/db", UriFault::Password, ""},
        {"postgresql://host/db?user=line&password=s3cret", UriFault::Password, ""},
        {"mysql://host/db", UriFault::Scheme, ""},
        {"postgresql://host:54x2/db", UriFault::BadPort, "54x2"},
        {"postgresql://host/db?application_name=a;b", UriFault::Semicolon, "application_name"},
        {"postgresql://host/db?sslmode=%zz", UriFault::BadPercent, ""},
        {"postgresql://host/db?sslmode=a%00", UriFault::PercentZero, ""},
        {"postgresql://[::1/db", UriFault::BadIpv6, ""},
        {"postgresql://[::1]x/db", UriFault::AfterIpv6, ""},
        {"postgresql://host/db?flag", UriFault::BadParameter, ""},
    };
    for (const auto& c : cases) {
        PgTarget target;
        UriFault fault;
        EXPECT_FALSE(ParsePgUri(c.uri, target, fault)) << c.uri;
        EXPECT_EQ(fault.reason, c.reason) << c.uri;
        EXPECT_EQ(fault.detail, c.detail) << c.uri;
    }
}

}  // namespace
