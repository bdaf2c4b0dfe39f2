#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

#include <qcoro/qcorotask.h>

namespace prane {

class AccountClient;
class DeskStore;
class SharedSpace;

// The account and sync connection of the store. It holds the store weakly. This build has no
// account client: the connection is never signed in and a sync cycle has nothing to do.
class DesktopConnection : public QObject {
    Q_OBJECT

public:
    explicit DesktopConnection(DeskStore* store, QObject* parent = nullptr);

    QString message() const { return m_message; }
    bool isConfigured() const { return m_configured; }
    bool isSignedIn() const { return false; }
    bool signedIn() const { return isSignedIn(); }
    // The collaboration store of the signed-in account; none in this build.
    SharedSpace* sharedSpace() const { return nullptr; }
    // The account client once configured; none in this build.
    AccountClient* service() const { return nullptr; }

    // Harmless to call again: once configured it returns at once.
    QCoro::Task<> configure();
    QCoro::Task<> synchronize();

Q_SIGNALS:
    void messageChanged();
    void signedInChanged();
    void sharedSpaceChanged();

private:
    void setMessage(const QString& message);

    QPointer<DeskStore> m_store;
    QString m_message;
    bool m_configured = false;
};

}
