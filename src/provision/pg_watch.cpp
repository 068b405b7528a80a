/*
 * Holds one database session open for notifications and turns those on its channel into the
 * Changed signal.
 */
#include "pg_watch.hpp"

#include <QSqlDriver>

#include "console.hpp"
#include "pg_session.hpp"
#include "pg_uri.hpp"

namespace beacon {

namespace {

constexpr char kChannel[] = "beacon_provision";

}  // namespace

PgWatch::PgWatch(QObject* parent) : QObject(parent) {}

// Defined here, where PgSession is complete, because the header only declares it and unique_ptr
// needs the full type to delete it.
PgWatch::~PgWatch() = default;

bool PgWatch::Listen(const Text& uri, QString& why)
{
    PgTarget target;
    UriFault fault;
    if (!ParsePgUri(uri, target, fault)) {
        why = QStringLiteral("the ledger's URI cannot be used");
        return false;
    }
    session_ = std::make_unique<PgSession>(target);
    // Connect has to come first: Driver gives nullptr until there is a connection.
    QSqlDriver* driver = session_->Connect() ? session_->Driver() : nullptr;
    if (driver == nullptr || !driver->subscribeToNotification(QLatin1String(kChannel))) {
        why = FromUtf8(session_->Error());
        session_.reset();
        return false;
    }
    connect(driver, &QSqlDriver::notification, this, [this](const QString& name) {
        if (name == QLatin1String(kChannel)) emit Changed();
    });
    return true;
}

}  // namespace beacon
