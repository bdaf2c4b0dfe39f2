#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

#include <qcoro/qcorotask.h>

namespace prane {

class DeskStore;

// The account and sync connection of the store. It holds the store weakly. This build has no
// account client: the connection is never signed in and a sync cycle has nothing to do.
class DesktopConnection : public QObject {
    Q_OBJECT

public:
    explicit DesktopConnection(DeskStore* store, QObject* parent = nullptr);

    QString message() const { return m_message; }
    bool isConfigured() const { return m_configured; }
    bool isSignedIn() const { return false; }

    // Harmless to call again: once configured it returns at once.
    QCoro::Task<> configure();
    QCoro::Task<> synchronize();

Q_SIGNALS:
    void messageChanged();

private:
    void setMessage(const QString& message);

    QPointer<DeskStore> m_store;
    QString m_message;
    bool m_configured = false;
};

}
