#pragma once

#include <QString>

#include <functional>

namespace prane::testing {

// The throwaway home folder the test main made for this run; HOME and the XDG folders point into it.
QString testHome();

// A fresh empty folder inside the test home, removed with the home at exit.
QString makeTemporaryFolder(const QString& prefix = QStringLiteral("case"));

// Writes bytes to a file, creating its folder; fails the running test on error.
void writeFile(const QString& path, const QByteArray& bytes);
QByteArray readFile(const QString& path);

// Turns the event loop until the condition holds or the time is up; answers the condition. The
// default limit leaves room for a machine under full load; checks that nothing happens pass a
// shorter one.
bool waitUntil(const std::function<bool()>& condition, int milliseconds = 20000);

// Runs what the event loop would run next, without waiting: queued calls, then deferred deletes.
void runPostedEvents();

// Turns the event loop `rounds` times, taking only the events already there.
void turnEventLoop(int rounds);

// Points the link `zoneFile` at the system's file of the zone `zone` (e.g. "Asia/Taipei") the way
// timedatectl does: a new link beside it, renamed over it. Fails the running test on error.
void linkZoneFile(const QString& zoneFile, const QString& zone);
}
