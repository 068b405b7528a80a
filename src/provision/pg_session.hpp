// One connection to the ledger's database, used on one thread, with the
// statements it has prepared. Qt SQL's connections belong to the thread that
// made them, so every station has one of its own.
#pragma once

#include <QSqlDatabase>
#include <QSqlQuery>
#include <QVariant>
#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>

#include "pg_uri.hpp"
#include "text.hpp"

namespace beacon {

// Values to bind, in the order of the statement's placeholders. Texts must be
// UTF-8 (see StorableText); bytes go to bytea columns.
QVariant BindText(const Text& text);
QVariant BindBytes(const Text& bytes);
QVariant BindInt(std::optional<int> value);
Text TextOf(const QVariant& value);

// True for text PostgreSQL can keep: valid UTF-8 without NUL.
bool StorableText(const Text& text);

class PgSession {
public:
    // How long one statement may take before the session gives up on the
    // server: the server cancels it a little before (statement_timeout);
    // a server that stops answering altogether (frozen, or a network that
    // keeps the connection up) has its connection ended here, as lost.
    static constexpr std::chrono::seconds kStationLimit{15};

    // interrupted, when set, ends a statement in progress as lost.
    explicit PgSession(const PgTarget& target, const std::atomic<bool>* interrupted = nullptr,
                       std::chrono::seconds limit = kStationLimit);
    ~PgSession();
    PgSession(const PgSession&) = delete;
    PgSession& operator=(const PgSession&) = delete;

    bool Connected() const;
    // Connects unless connected; false with Error() when the server cannot
    // be reached or refuses the login.
    bool Connect();
    // Forgets the connection and its prepared statements.
    void Drop();

    // Runs sql with values bound to its placeholders (?), preparing it once
    // per connection; the query holds the rows. nullptr on failure: Lost()
    // says whether the connection went with it (then it is dropped), Error()
    // gives the server's words.
    QSqlQuery* Run(const char* sql, const QVariantList& values = {});
    // The same for a statement made up for one call (a batch of rows).
    QSqlQuery* RunOnce(const QString& sql, const QVariantList& values);
    // A statement without values that cannot be prepared (BEGIN, SET, DDL).
    bool Exec(const char* sql);
    bool Begin();
    bool Commit();
    void Rollback();

    // The connection's driver, for what Qt gives beside statements (its
    // notifications); nullptr unless connected.
    QSqlDriver* Driver() const { return Connected() ? db_.driver() : nullptr; }

    bool Lost() const { return lost_; }
    // The last statement was ended by the watch: past its limit (Limit()), or
    // on the interrupt.
    bool TimedOut() const { return aborted_ && !(interrupted_ != nullptr && *interrupted_); }
    std::chrono::seconds Limit() const { return limit_; }
    // A failure that goes away when the transaction is tried again
    // (a deadlock, a serialization failure).
    bool Transient() const;
    const Text& Error() const { return error_; }
    const Text& SqlState() const { return sqlState_; }

private:
    // Clears the last failure; false, as lost, without a connection.
    bool Ready();
    bool Failed(const QSqlError& error);
    // Runs one statement under the watch of its time limit and the interrupt.
    bool Watched(const std::function<bool()>& statement);

    const PgTarget target_;
    const std::atomic<bool>* const interrupted_;
    const std::chrono::seconds limit_;
    bool aborted_ = false;  // the last statement's connection was ended by the watch
    QString name_;
    QSqlDatabase db_;
    std::map<const char*, std::unique_ptr<QSqlQuery>> prepared_;
    std::unique_ptr<QSqlQuery> once_;
    bool lost_ = false;
    Text error_;
    Text sqlState_;
};

}  // namespace beacon
