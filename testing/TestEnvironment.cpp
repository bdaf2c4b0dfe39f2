/*
 * Helpers shared by the tests: files and folders inside the throwaway home, ways to run the event
 * loop, and a time zone link switched in one step. They rely on the test main having pointed HOME
 * at a temporary folder first.
 */
#include "testing/TestEnvironment.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <unistd.h>

namespace prane::testing {

QString testHome() { return qEnvironmentVariable("HOME"); }

QString makeTemporaryFolder(const QString& prefix)
{
    QTemporaryDir folder(testHome() + QStringLiteral("/") + prefix + QStringLiteral("-XXXXXX"));
    // The object goes at the end of this function, and the folder has to outlast it. It is removed
    // together with the home.
    folder.setAutoRemove(false);
    EXPECT_TRUE(folder.isValid());
    return folder.path();
}

void writeFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    // A failed ASSERT returns from this function only; the calling test carries on unless it
    // checks for the failure.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    ASSERT_EQ(file.write(bytes), bytes.size());
}

QByteArray readFile(const QString& path)
{
    QFile file(path);
    // A file that can't be opened reads the same as an empty one.
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

bool waitUntil(const std::function<bool()>& condition, int milliseconds)
{
    // Sleeps between turns instead of spinning, so the threads and processes waited on get the cores.
    return QTest::qWaitFor(condition, milliseconds);
}

void runPostedEvents()
{
    QCoreApplication::sendPostedEvents();
    // Deferred deletes are asked for by type, since the plain call can leave them queued. Coming
    // second, this also covers objects that the calls above released with deleteLater.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

void turnEventLoop(int rounds)
{
    for (int round = 0; round < rounds; ++round)
        QCoreApplication::processEvents();
}

void linkZoneFile(const QString& zoneFile, const QString& zone)
{
    const QString target = QStringLiteral("/usr/share/zoneinfo/") + zone;
    ASSERT_TRUE(QFileInfo::exists(target)) << target.toStdString();
    // A link left over from an interrupted run would make symlink fail. The new link sits in the
    // same folder, so rename replaces the old one in one step and a reader finds either the old
    // zone or the new.
    const QByteArray fresh = QFile::encodeName(zoneFile + QStringLiteral(".new"));
    ::unlink(fresh.constData());
    ASSERT_EQ(::symlink(QFile::encodeName(target).constData(), fresh.constData()), 0) << std::strerror(errno);
    ASSERT_EQ(::rename(fresh.constData(), QFile::encodeName(zoneFile).constData()), 0)
        << std::strerror(errno);
}
}
