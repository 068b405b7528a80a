#include "pg_session.hpp"

#include <libpq-fe.h>

#include <QSqlDriver>
#include <QSqlError>
#include <QStringList>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "connection_abort.hpp"
#include "logging.hpp"

namespace beacon {

namespace {

constexpr char kDriver[] = "QPSQL";
// The server cancels a statement this much before the session gives up on it.
constexpr auto kServerMargin = std::chrono::seconds(2);
constexpr auto kInterruptPoll = std::chrono::milliseconds(50);
constexpr auto kInterruptGrace = std::chrono::seconds(1);

// Ends the connections of statements that ran past their time or whose
// caller was interrupted: libpq waits for an answer without end, and only
// a connection that goes away makes it return. One thread for the process,
// awake only while a statement runs.
class StatementWatch {
public:
    using Clock = std::chrono::steady_clock;

    static StatementWatch& Instance()
    {
        static StatementWatch watch;
        return watch;
    }
    ~StatementWatch()
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stop_ = true;
        }
        changed_.notify_all();
        if (thread_.joinable()) thread_.join();
    }

    std::uint64_t Begin(std::intptr_t socket, Clock::time_point deadline,
                        const std::atomic<bool>* interrupted)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!thread_.joinable()) thread_ = std::thread([this] { Run(); });
        watched_[++tickets_] = {socket, deadline, interrupted, false, false};
        changed_.notify_all();
        return tickets_;
    }
    // True when the connection was ended meanwhile.
    bool End(std::uint64_t ticket)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        const bool aborted = watched_[ticket].aborted;
        watched_.erase(ticket);
        return aborted;
    }

private:
    struct Statement {
        std::intptr_t socket;
        Clock::time_point deadline;
        const std::atomic<bool>* interrupted;
        bool interruptSeen;
        bool aborted;
    };

    void Run()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        while (!stop_) {
            if (watched_.empty()) {
                changed_.wait(lock);
                continue;
            }
            const Clock::time_point now = Clock::now();
            Clock::time_point next = now + kInterruptPoll;
            for (auto& [ticket, statement] : watched_) {
                // An interrupted statement may still finish within the grace: the
                // unit in hand is better written than kept for later.
                if (!statement.interruptSeen && statement.interrupted != nullptr && *statement.interrupted) {
                    statement.interruptSeen = true;
                    statement.deadline = std::min(statement.deadline, now + kInterruptGrace);
                }
                if (!statement.aborted && now >= statement.deadline) {
                    // Under the lock: the statement is still running, so the
                    // descriptor is still its connection's.
                    AbortConnection(statement.socket);
                    statement.aborted = true;
                }
                if (!statement.aborted) next = std::min(next, statement.deadline);
            }
            changed_.wait_until(lock, next);
        }
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    std::map<std::uint64_t, Statement> watched_;
    std::uint64_t tickets_ = 0;
    bool stop_ = false;
    std::thread thread_;
};

// libpq's connection behind Qt's driver.
PGconn* Connection(const QSqlDatabase& db)
{
    if (!db.isValid() || db.driver() == nullptr) return nullptr;
    const QVariant handle = db.driver()->handle();
    // Named after libpq's struct: "pg_conn*" (or its typedef, "PGconn*").
    if (!handle.isValid() ||
        (qstrcmp(handle.typeName(), "pg_conn*") != 0 && qstrcmp(handle.typeName(), "PGconn*") != 0))
        return nullptr;
    return *static_cast<PGconn* const*>(handle.constData());
}

QString FromText(const Text& text)
{
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// libpq's message without its severity words, the driver's "(SQLSTATE)" and
// the line ends: one line for a fault.
Text CleanMessage(const QSqlError& error)
{
    QString text = error.databaseText().trimmed();
    if (text.isEmpty()) text = error.driverText().trimmed();
    const QString code = QLatin1Char('(') + error.nativeErrorCode() + QLatin1Char(')');
    if (!error.nativeErrorCode().isEmpty() && text.endsWith(code)) text.chop(code.size());
    QStringList lines;
    for (QString line : text.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        line = line.trimmed();
        for (const char* severity : {"ERROR:", "FATAL:", "PANIC:"}) {
            if (line.startsWith(QLatin1String(severity))) line = line.mid(int(qstrlen(severity))).trimmed();
        }
        if (!line.isEmpty()) lines << line;
    }
    return lines.join(QLatin1String("; ")).toStdString();
}

}  // namespace

QVariant BindText(const Text& text)
{
    // An empty text is '' rather than NULL: Qt binds a null string as NULL.
    if (text.empty()) return QVariant(QStringLiteral(""));
    return QVariant(FromText(text));
}

QVariant BindBytes(const Text& bytes)
{
    return QVariant(QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size())));
}

QVariant BindInt(std::optional<int> value)
{
    return value ? QVariant(*value) : QVariant(QMetaType::fromType<int>());
}

Text TextOf(const QVariant& value)
{
    if (value.typeId() == QMetaType::QByteArray) return value.toByteArray().toStdString();
    return value.toString().toStdString();
}

bool StorableText(const Text& text)
{
    if (text.find('\0') != Text::npos) return false;
    // Invalid sequences come back as U+FFFD, so they do not survive the round trip.
    return FromText(text).toStdString() == text;
}

PgSession::PgSession(const PgTarget& target, const std::atomic<bool>* interrupted, std::chrono::seconds limit)
    : target_(target), interrupted_(interrupted), limit_(limit)
{
}

PgSession::~PgSession()
{
    Drop();
}

bool PgSession::Connected() const
{
    return db_.isValid() && db_.isOpen();
}

bool PgSession::Connect()
{
    if (Connected()) return true;
    Drop();
    lost_ = false;
    sqlState_.clear();
    if (!QSqlDatabase::isDriverAvailable(QLatin1String(kDriver))) {
        error_ = "Qt's PostgreSQL driver (QPSQL) is not installed (Debian: libqt6sql6-psql)";
        return false;
    }
    static std::atomic<int> count{0};
    name_ = QStringLiteral("beacon-ledger-%1").arg(++count);
    db_ = QSqlDatabase::addDatabase(QLatin1String(kDriver), name_);
    db_.setHostName(FromText(target_.host));
    db_.setPort(target_.port);
    db_.setDatabaseName(FromText(target_.database));
    db_.setUserName(FromText(target_.user));
    db_.setConnectOptions(FromText(target_.options));
    if (!db_.open()) {
        error_ = CleanMessage(db_.lastError());
        qCInfo(LogLedger).noquote() << "cannot connect to" << FromText(target_.host)
                                    << FromText(target_.database) << "as" << FromText(target_.user) << ":"
                                    << FromText(error_);
        Drop();
        return false;
    }
    qCInfo(LogLedger).noquote() << name_ << "connected to" << FromText(target_.host)
                                << FromText(target_.database) << "as" << FromText(target_.user);
    // libpq prints the server's notices and warnings on standard error;
    // nothing this program does needs them. The server cancels a statement
    // before the session gives up on it, with a clearer word.
    const QByteArray limit = QByteArray::number(static_cast<qint64>((limit_ - kServerMargin).count())) + "s";
    if (!Exec("SET client_min_messages TO error") ||
        !Exec(QByteArray("SET statement_timeout = '" + limit + "'").constData())) {
        Drop();
        return false;
    }
    return true;
}

void PgSession::Drop()
{
    if (!db_.isValid()) return;
    db_.close();
    db_ = QSqlDatabase();
    // Removing the connection deletes its driver before the statements go:
    // a statement outliving its driver frees nothing on a dead line (which
    // would only print warnings).
    QSqlDatabase::removeDatabase(name_);
    prepared_.clear();
    once_.reset();
}

bool PgSession::Failed(const QSqlError& error)
{
    error_ = CleanMessage(error);
    sqlState_ = error.nativeErrorCode().toStdString();
    // The watch's own end of a statement has no words from the server.
    if (aborted_) error_.clear();
    // Class 08 is a connection fault; 57P01-57P03 a server shutting down,
    // crashed or starting. A connection libpq found broken (it reports no
    // state for its own faults) or ended by the watch is lost too.
    const PGconn* connection = Connection(db_);
    lost_ = !Connected() || aborted_ || (connection != nullptr && PQstatus(connection) == CONNECTION_BAD) ||
            sqlState_.compare(0, 2, "08") == 0 || sqlState_ == "57P01" || sqlState_ == "57P02" ||
            sqlState_ == "57P03";
    qCInfo(LogLedger).noquote() << name_ << "statement failed, SQLSTATE"
                                << (sqlState_.empty() ? QStringLiteral("(none)") : FromText(sqlState_))
                                << (aborted_ ? QStringLiteral("(ended by the statement watch)") : QString())
                                << (lost_ ? QStringLiteral("connection lost:") : QStringLiteral(":"))
                                << FromText(error_);
    if (lost_) Drop();
    return false;
}

bool PgSession::Watched(const std::function<bool()>& statement)
{
    aborted_ = false;
    PGconn* connection = Connection(db_);
    if (connection == nullptr || PQsocket(connection) < 0) return statement();
    StatementWatch& watch = StatementWatch::Instance();
    const std::uint64_t ticket =
        watch.Begin(PQsocket(connection), StatementWatch::Clock::now() + limit_, interrupted_);
    const bool done = statement();
    aborted_ = watch.End(ticket);
    return done && !aborted_;
}

bool PgSession::Ready()
{
    lost_ = !Connected();
    if (lost_) error_ = "no connection to the database";
    return !lost_;
}

bool PgSession::Transient() const
{
    return sqlState_ == "40001" || sqlState_ == "40P01";
}

QSqlQuery* PgSession::Run(const char* sql, const QVariantList& values)
{
    if (!Ready()) return nullptr;
    std::unique_ptr<QSqlQuery>& query = prepared_[sql];
    if (!query) {
        auto made = std::make_unique<QSqlQuery>(db_);
        if (!Watched([&] { return made->prepare(QString::fromUtf8(sql)); })) {
            Failed(made->lastError());
            return nullptr;
        }
        query = std::move(made);
    }
    for (int i = 0; i < values.size(); ++i) query->bindValue(i, values[i]);
    if (!Watched([&] { return query->exec(); })) {
        Failed(query->lastError());
        return nullptr;
    }
    return query.get();
}

QSqlQuery* PgSession::RunOnce(const QString& sql, const QVariantList& values)
{
    if (!Ready()) return nullptr;
    once_ = std::make_unique<QSqlQuery>(db_);
    if (!Watched([&] { return once_->prepare(sql); })) {
        Failed(once_->lastError());
        return nullptr;
    }
    for (const QVariant& value : values) once_->addBindValue(value);
    if (!Watched([&] { return once_->exec(); })) {
        Failed(once_->lastError());
        return nullptr;
    }
    return once_.get();
}

bool PgSession::Exec(const char* sql)
{
    if (!Ready()) return false;
    QSqlQuery query(db_);
    return Watched([&] { return query.exec(QString::fromUtf8(sql)); }) || Failed(query.lastError());
}

bool PgSession::Begin()
{
    return Exec("BEGIN");
}

bool PgSession::Commit()
{
    // Qt's commit also notices a COMMIT that the server turned into a rollback.
    lost_ = false;
    return (Connected() && Watched([&] { return db_.commit(); })) || Failed(db_.lastError());
}

void PgSession::Rollback()
{
    if (Connected()) Exec("ROLLBACK");
}

}  // namespace beacon
