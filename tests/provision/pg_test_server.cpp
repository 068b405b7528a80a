/*
 * Starts, halts and stops a PostgreSQL server by running a shell script, and runs SQL on it over
 * its Unix socket. An object keeps the folder and port of its server, and both the URIs and the Qt
 * connections are built from them. An object destroys its server only if it owns it. Sql and
 * SqlError share Execute, which opens a fresh connection per call, so session settings do not
 * carry over from one call to the next.
 */
#include "pg_test_server.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <atomic>
#include <cstdlib>
#include <fstream>

namespace beacon::testsupport {

namespace {

// True when the script exits with 0. The line goes through a shell, which is why callers put the
// folder in single quotes.
bool Script(const std::string& arguments)
{
    const std::string command = std::string(PG_SERVER_SCRIPT) + " " + arguments;
    return std::system(command.c_str()) == 0;
}

}  // namespace

std::unique_ptr<PgServer> PgServer::Start(const std::string& dir, int port)
{
    if (!Script("start '" + dir + "' " + std::to_string(port))) return nullptr;
    return std::unique_ptr<PgServer>(new PgServer(dir, port, true));
}

PgServer& PgServer::Shared()
{
    // The initialiser runs once, even when threads race for it, and the pointer's destruction at
    // process exit is what stops an owned server. The port of such a server comes from the process
    // number: process 12345 gets 56345.
    static std::unique_ptr<PgServer> server = [] {
        const char* fixture = std::getenv("BEACON_TEST_PG_DIR");
        // An empty variable counts as unset.
        if (fixture != nullptr && *fixture != '\0') {
            int port = 0;
            std::ifstream(std::string(fixture) + "/port") >> port;
            // Not owned, so the destructor leaves the fixture's server running.
            return std::unique_ptr<PgServer>(new PgServer(fixture, port, false));
        }
        // Run without ctest: a server for this process alone.
        std::unique_ptr<PgServer> own =
            Start("/tmp/beacon-pg-own-" + std::to_string(::getpid()), 56000 + ::getpid() % 1000);
        if (!own) std::abort();
        return own;
    }();
    return *server;
}

PgServer::~PgServer()
{
    if (owned_) Script("stop '" + dir_ + "'");
}

bool PgServer::Halt()
{
    return Script("halt '" + dir_ + "'");
}

bool PgServer::Resume()
{
    return Script("resume '" + dir_ + "'");
}

std::string PgServer::Uri(const std::string& database, const std::string& user,
                          const std::string& extra) const
{
    // The folder goes into the host parameter because its slashes would end the authority part of
    // a URI. As the parameters have begun by then, extra must start with "&".
    return "postgresql://" + user + "@/" + database + "?host=" + dir_ + "&port=" + std::to_string(port_) +
           extra;
}

std::string PgServer::CreateDatabase()
{
    static std::atomic<int> count{0};
    // The process number keeps apart test processes that share one server, the counter the calls
    // within one process: process 812 first gets "t812_1".
    const std::string name = "t" + std::to_string(::getpid()) + "_" + std::to_string(++count);
    Sql("postgres", "CREATE DATABASE " + name);
    return name;
}

std::vector<std::vector<std::string>> PgServer::Sql(const std::string& database, const std::string& sql) const
{
    std::vector<std::vector<std::string>> rows;
    std::string error;
    // ADD_FAILURE does not return, so the caller goes on and must cope with having no rows.
    if (!Execute(database, "beacon_admin", "", sql, rows, error)) ADD_FAILURE() << sql << ": " << error;
    return rows;
}

std::string PgServer::SqlError(const std::string& database, const std::string& user,
                               const std::string& options, const std::string& sql) const
{
    std::vector<std::vector<std::string>> rows;
    std::string error;
    return Execute(database, user, options, sql, rows, error) ? std::string() : error;
}

bool PgServer::Execute(const std::string& database, const std::string& user, const std::string& options,
                       const std::string& sql, std::vector<std::vector<std::string>>& rows,
                       std::string& error) const
{
    // Qt registers connections by name for the whole process, so each call takes a new number,
    // atomically in case threads call at once.
    static std::atomic<int> count{0};
    const QString name = QStringLiteral("test-sql-%1").arg(++count);
    {
        // The inner block ends db and query before removeDatabase, which must not run while an
        // object still uses the connection.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), name);
        // libpq takes a host that begins with a slash as the folder of a Unix socket.
        db.setHostName(QString::fromStdString(dir_));
        db.setPort(port_);
        db.setDatabaseName(QString::fromStdString(database));
        db.setUserName(QString::fromStdString(user));
        db.setConnectOptions(QString::fromStdString(options));
        if (!db.open()) {
            error = db.lastError().text().toStdString();
        } else {
            QSqlQuery query(db);
            if (!query.exec(QString::fromStdString(sql))) error = query.lastError().text().toStdString();
            while (query.isSelect() && query.next()) {
                std::vector<std::string> row;
                // A null is asked for first, since toString would make it an empty text like any
                // other.
                for (int i = 0; i < query.record().count(); ++i)
                    row.push_back(query.isNull(i) ? "NULL" : query.value(i).toString().toStdString());
                rows.push_back(row);
            }
        }
    }
    QSqlDatabase::removeDatabase(name);
    return error.empty();
}

}  // namespace beacon::testsupport
