#pragma once

#include "net/CancelToken.h"

#include <QJsonObject>
#include <QThread>

// Asks the publisher service once whether a version other than the program's own is available.
class UpdateCheckThread : public QThread
{
    Q_OBJECT

public:
    explicit UpdateCheckThread(QObject *parent = nullptr);

    // Aborts the request in flight (or the one about to leave); no offer is made afterwards.
    // Called on shutdown, before the thread is waited for.
    void abort();

signals:
    // The whole manifest, when its "version" differs from VERSION.
    void update_available(const QJsonObject &update_data);

protected:
    void run() override;

private:
    CancelToken m_cancel;
};
