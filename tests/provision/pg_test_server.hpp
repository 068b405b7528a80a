// The tests' own PostgreSQL server (pg_server.sh: a cluster in a temp folder,
// on a Unix socket there, run by nobody) and what the suites do with it.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace beacon::testsupport {

class PgServer {
public:
    // A server of the caller's own, made afresh in dir; nullptr when it
    // could not start.
    static std::unique_ptr<PgServer> Start(const std::string& dir, int port);
    // The ctest fixture's server (BEACON_TEST_PG_DIR), else one started for
    // this process and stopped at its end.
    static PgServer& Shared();

    ~PgServer();
    PgServer(const PgServer&) = delete;
    PgServer& operator=(const PgServer&) = delete;

    // Stops the server at once, as a crash or a pulled cable would end it.
    bool Halt();
    bool Resume();

    const std::string& Dir() const { return dir_; }
    // A connection URI on the server's socket; extra is appended as further
    // parameters ("&key=value").
    std::string Uri(const std::string& database, const std::string& user = "beacon_admin",
                    const std::string& extra = "") const;
    // A database of its own for one test.
    std::string CreateDatabase();
    // Runs statements as the superuser; the rows of the last one as texts
    // ("NULL" for a null). An error fails the calling test.
    std::vector<std::vector<std::string>> Sql(const std::string& database, const std::string& sql) const;
    // Runs sql as user (with libpq options such as passfile='...'); the
    // server's error, empty when it worked.
    std::string SqlError(const std::string& database, const std::string& user, const std::string& options,
                         const std::string& sql) const;

private:
    bool Execute(const std::string& database, const std::string& user, const std::string& options,
                 const std::string& sql, std::vector<std::vector<std::string>>& rows,
                 std::string& error) const;

    PgServer(std::string dir, int port, bool owned) : dir_(std::move(dir)), port_(port), owned_(owned) {}

    std::string dir_;
    int port_;
    bool owned_;
};

}  // namespace beacon::testsupport
