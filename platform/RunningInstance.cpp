/*
 * Hands a URL to an already running instance over D-Bus and waits for its reply. The object path
 * is derived from the bus name, so the receiver must be registered under the same mapping.
 */
#include "platform/RunningInstance.h"

#include <QDBusMessage>
#include <QStringList>
#include <QVariantMap>

namespace prane::RunningInstance {

QString objectPath(const QString& busName)
{
    // org.example.my-app becomes /org/example/my_app; a D-Bus path element may not hold a hyphen.
    QString path = u'/' + busName;
    path.replace(u'.', u'/');
    path.replace(u'-', u'_');
    return path;
}

bool forwardOpen(
    const QDBusConnection& bus, const QString& busName, const QString& url, int timeoutMilliseconds)
{
    if (!bus.isConnected())
        return false;
    QDBusMessage open = QDBusMessage::createMethodCall(
        busName, objectPath(busName), QStringLiteral("org.freedesktop.Application"), QStringLiteral("Open"));
    // No D-Bus activation: only an instance that is already running may receive the URL.
    open.setAutoStartService(false);
    open << QStringList { url } << QVariantMap();
    // Blocks the calling thread; an error reply and a timeout both come back as error messages, so
    // either gives false.
    const QDBusMessage reply = bus.call(open, QDBus::Block, timeoutMilliseconds);
    return reply.type() == QDBusMessage::ReplyMessage;
}

}
