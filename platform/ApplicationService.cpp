/*
 * Lets a launch either claim a bus name and serve requests under it, or pass its own request to
 * the process that holds the name already. busName() gives two launches on the same data file the
 * same name, and the object path follows from it, so they need to share nothing else. Incoming
 * calls reach the adaptor, which turns them into signals of the service. A signal without a
 * receiver is lost, so connect before the event loop can deliver calls.
 */
#include "platform/ApplicationService.h"
#include "platform/RunningInstance.h"

#include <QCryptographicHash>
#include <QDBusAbstractAdaptor>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QFileInfo>
#include <QVariantMap>

namespace prane {

namespace {

    constexpr auto interfaceName = "org.freedesktop.Application";
    // A caller that is stuck must not hold up a launch for long.
    constexpr int callTimeoutMilliseconds = 5000;

    class ApplicationAdaptor : public QDBusAbstractAdaptor {
        Q_OBJECT
        Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Application")

    public:
        explicit ApplicationAdaptor(ApplicationService* service)
            : QDBusAbstractAdaptor(service)
            , m_service(service)
        {
        }

    public Q_SLOTS:
        void Activate(const QVariantMap&) { Q_EMIT m_service->activated(); }
        void Open(const QStringList& uris, const QVariantMap&) { Q_EMIT m_service->opened(uris); }
        void ActivateAction(const QString& action, const QVariantList& parameters, const QVariantMap&)
        {
            // Only text is passed on, so positions can shift: "a", 3, "b" arrives as "a", "b".
            QStringList texts;
            for (QVariant parameter : parameters) {
                // Elements of a D-Bus array of variants can arrive still wrapped, and the type
                // test below would miss a wrapped string.
                if (parameter.canConvert<QDBusVariant>() && parameter.typeId() == qMetaTypeId<QDBusVariant>())
                    parameter = parameter.value<QDBusVariant>().variant();
                if (parameter.typeId() == QMetaType::QString)
                    texts << parameter.toString();
            }
            Q_EMIT m_service->actionActivated(action, texts);
        }

    private:
        ApplicationService* m_service;
    };

}

QString ApplicationService::busName(
    const QString& bundleIdentifier, const QString& dataFile, const QString& defaultDataFile)
{
    // A relative path is made absolute first, so that it gives the same name as the full path.
    // Symbolic links are not followed.
    const QString file = QFileInfo(dataFile).absoluteFilePath();
    if (file == QFileInfo(defaultDataFile).absoluteFilePath())
        return bundleIdentifier;
    // The first 16 hex digits keep 64 bits of the digest, so the added element is 17 characters
    // long with its leading "d".
    const QByteArray digest = QCryptographicHash::hash(file.toUtf8(), QCryptographicHash::Sha256).toHex();
    // An element of a bus name must not start with a digit.
    return bundleIdentifier + QStringLiteral(".d") + QString::fromLatin1(digest.left(16));
}

QString ApplicationService::objectPath(const QString& busName) { return RunningInstance::objectPath(busName); }

ApplicationService::ApplicationService(QString busName, QDBusConnection bus, QObject* parent)
    : QObject(parent)
    , m_name(std::move(busName))
    , m_bus(std::move(bus))
{
    // ExportAdaptors in claim() looks for adaptors among the service's children, so this one must
    // exist before the object is registered. The service deletes it as its parent.
    new ApplicationAdaptor(this);
}

ApplicationService::~ApplicationService()
{
    // Set only after both registrations succeeded; a failed claim() leaves nothing to withdraw
    // here.
    if (!m_owned)
        return;
    // The reverse order of claim(): the name goes first, so that it never points at a missing
    // object.
    m_bus.unregisterService(m_name);
    m_bus.unregisterObject(objectPath(m_name));
}

ApplicationService::Claim ApplicationService::claim()
{
    QDBusConnection& bus = m_bus;
    if (!bus.isConnected() || !bus.interface())
        return Claim::noBus;
    // The object first, so that whoever sees the name can call it at once.
    if (!bus.registerObject(objectPath(m_name), this, QDBusConnection::ExportAdaptors))
        return Claim::taken;
    const auto reply = bus.interface()->registerService(
        m_name, QDBusConnectionInterface::DontQueueService, QDBusConnectionInterface::DontAllowReplacement);
    // An error from the bus counts as taken too. The object is withdrawn so that a later claim()
    // can register it again.
    if (!reply.isValid() || reply.value() != QDBusConnectionInterface::ServiceRegistered) {
        bus.unregisterObject(objectPath(m_name));
        return Claim::taken;
    }
    m_owned = true;
    return Claim::owned;
}

bool ApplicationService::activateRunning(const QString& busName, const QStringList& uris, QDBusConnection bus)
{
    if (!bus.isConnected())
        return false;
    QDBusMessage call = QDBusMessage::createMethodCall(
        busName, objectPath(busName), QString::fromLatin1(interfaceName),
        uris.isEmpty() ? QStringLiteral("Activate") : QStringLiteral("Open"));
    // Only an instance that is already running may answer; nothing is started for the call.
    call.setAutoStartService(false);
    // The arguments must match the slot's signature: Activate takes only the platform data, Open
    // takes the URIs before it.
    if (uris.isEmpty())
        call << QVariantMap();
    else
        call << uris << QVariantMap();
    // Blocks the calling thread. A timeout comes back as an error message, so the result does not
    // tell a stuck owner from an absent one.
    const QDBusMessage reply = bus.call(call, QDBus::Block, callTimeoutMilliseconds);
    return reply.type() == QDBusMessage::ReplyMessage;
}

bool ApplicationService::activateAction(
    const QString& busName, const QString& action, const QStringList& parameters, QDBusConnection bus)
{
    if (!bus.isConnected())
        return false;
    QDBusMessage call = QDBusMessage::createMethodCall(
        busName, objectPath(busName), QString::fromLatin1(interfaceName), QStringLiteral("ActivateAction"));
    call.setAutoStartService(false);
    // A QVariantList travels as an array of variants, the type the receiving slot declares; a
    // plain string list would have another signature.
    QVariantList values;
    for (const QString& parameter : parameters)
        values << parameter;
    call << action << values << QVariantMap();
    const QDBusMessage reply = bus.call(call, QDBus::Block, callTimeoutMilliseconds);
    return reply.type() == QDBusMessage::ReplyMessage;
}
}

#include "ApplicationService.moc"
