#pragma once

#include <QDBusConnection>
#include <QString>

namespace prane::RunningInstance {

// The object path the org.freedesktop.Application interface uses for a bus name: "/" followed by
// the name with "." as "/" and "-" as "_".
QString objectPath(const QString& busName);

// Asks the instance that owns `busName` on the bus to open `url`, through
// org.freedesktop.Application.Open. True when it answered without an error.
bool forwardOpen(
    const QDBusConnection& bus, const QString& busName, const QString& url, int timeoutMilliseconds = 10000);

}
