// Told when any PC records an attempt in a PostgreSQL ledger: LISTEN on the
// channel the ledger's trigger notifies, on the thread that made the watch
// (its event loop delivers the notifications; nothing polls).
#pragma once

#include <QObject>
#include <QString>
#include <memory>

#include "text.hpp"

namespace beacon {

class PgSession;

class PgWatch : public QObject {
    Q_OBJECT
public:
    explicit PgWatch(QObject* parent = nullptr);
    ~PgWatch() override;

    // Connects to the ledger at uri and listens; false with why not.
    bool Listen(const Text& uri, QString& why);

signals:
    // An attempt was recorded (one signal may stand for several).
    void Changed();

private:
    std::unique_ptr<PgSession> session_;
};

}  // namespace beacon
