#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <QStringList>

namespace prane {

// The running instance's name on the session bus, with the org.freedesktop.Application interface, so
// that a second launch of the same build on the same data file hands its request to this one and exits.
class ApplicationService : public QObject {
    Q_OBJECT

public:
    enum class Claim { owned, taken, noBus };

    // The build's bundle identifier on its default data file; otherwise the identifier followed by a
    // digest of the data file's path, so that instances on other data files never meet.
    static QString busName(const QString& bundleIdentifier, const QString& dataFile, const QString& defaultDataFile);
    // The object path the interface is served at: the bus name with "." as "/" ("/app/divavozaz/desk").
    static QString objectPath(const QString& busName);

    explicit ApplicationService(
        QString busName, QDBusConnection bus = QDBusConnection::sessionBus(), QObject* parent = nullptr);
    ~ApplicationService() override;

    // Serves the interface and asks for the name without queueing; `taken` when another process owns it.
    Claim claim();
    const QString& name() const { return m_name; }

    // Asks the owner of `busName` to show itself (Activate) or to open `uris` (Open). False when no
    // process answered.
    static bool activateRunning(const QString& busName, const QStringList& uris = {},
        QDBusConnection bus = QDBusConnection::sessionBus());
    // Asks the owner of `busName` to carry out one of its actions (ActivateAction) with text
    // parameters. False when no process answered.
    static bool activateAction(const QString& busName, const QString& action, const QStringList& parameters,
        QDBusConnection bus = QDBusConnection::sessionBus());

Q_SIGNALS:
    void activated();
    void opened(const QStringList& uris);
    // An action asked for by name, with the parameters that were text.
    void actionActivated(const QString& action, const QStringList& parameters);

private:
    QString m_name;
    QDBusConnection m_bus;
    bool m_owned = false;
};

}
