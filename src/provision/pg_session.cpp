#include "pg_session.hpp"

#include <QSqlError>
#include <QStringList>
#include <atomic>

namespace beacon {

namespace {

constexpr char kDriver[] = "QPSQL";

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

PgSession::PgSession(const PgTarget& target) : target_(target) {}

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
        Drop();
        return false;
    }
    // libpq prints the server's notices and warnings on standard error;
    // nothing this program does needs them.
    if (!Exec("SET client_min_messages TO error")) {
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
    // Class 08 is a connection fault; 57P01-57P03 a server shutting down,
    // crashed or starting.
    lost_ = !Connected() || sqlState_.compare(0, 2, "08") == 0 || sqlState_ == "57P01" ||
            sqlState_ == "57P02" || sqlState_ == "57P03";
    if (lost_) Drop();
    return false;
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
        if (!made->prepare(QString::fromUtf8(sql))) {
            Failed(made->lastError());
            return nullptr;
        }
        query = std::move(made);
    }
    for (int i = 0; i < values.size(); ++i) query->bindValue(i, values[i]);
    if (!query->exec()) {
        Failed(query->lastError());
        return nullptr;
    }
    return query.get();
}

QSqlQuery* PgSession::RunOnce(const QString& sql, const QVariantList& values)
{
    if (!Ready()) return nullptr;
    once_ = std::make_unique<QSqlQuery>(db_);
    if (!once_->prepare(sql)) {
        Failed(once_->lastError());
        return nullptr;
    }
    for (const QVariant& value : values) once_->addBindValue(value);
    if (!once_->exec()) {
        Failed(once_->lastError());
        return nullptr;
    }
    return once_.get();
}

bool PgSession::Exec(const char* sql)
{
    if (!Ready()) return false;
    QSqlQuery query(db_);
    return query.exec(QString::fromUtf8(sql)) || Failed(query.lastError());
}

bool PgSession::Begin()
{
    return Exec("BEGIN");
}

bool PgSession::Commit()
{
    // Qt's commit also notices a COMMIT that the server turned into a rollback.
    lost_ = false;
    return (Connected() && db_.commit()) || Failed(db_.lastError());
}

void PgSession::Rollback()
{
    if (Connected()) Exec("ROLLBACK");
}

}  // namespace beacon
