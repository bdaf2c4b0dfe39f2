#include "testing/PrivateBus.h"
#include "testing/TestEnvironment.h"

#include <QDBusConnectionInterface>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

using namespace prane::testing;

namespace {

// The QA executable on a data file of its own, on a private session bus.
class Instance {
public:
    Instance(const QString& dataFile, const QString& busAddress)
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), busAddress);
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        process.setProcessEnvironment(environment);
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process.start(QStringLiteral(PRANE_BINARY_DIR "/bin/divavozaz-qa"), { QStringLiteral("--data-file"), dataFile });
    }
    ~Instance()
    {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(30000);
        }
    }

    bool finished() { return process.state() == QProcess::NotRunning || process.waitForFinished(50); }

    QProcess process;
};

bool lockIsFree(const QString& lockFile)
{
    const int descriptor = ::open(QFile::encodeName(lockFile).constData(), O_RDWR | O_CLOEXEC);
    if (descriptor < 0)
        return false;
    const bool free = ::flock(descriptor, LOCK_EX | LOCK_NB) == 0;
    ::close(descriptor);
    return free;
}

QByteArray bytesOf(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(none)");
}

constexpr int limit = 60000;

}

TEST(ProcessLifecycle, TerminationSignalsQuitAsTheQuitCommandDoes)
{
    PrivateBus bus;
    ASSERT_TRUE(bus.isRunning());
    for (const int signalNumber : { SIGTERM, SIGINT, SIGHUP }) {
        const QString dataFile = makeTemporaryFolder() + QStringLiteral("/planner.json");
        const QString socket = dataFile + QStringLiteral(".mcp.sock");
        Instance instance(dataFile, bus.address());
        ASSERT_TRUE(waitUntil([&] { return QFile::exists(socket); }, limit)) << signalNumber;
        ::kill(static_cast<pid_t>(instance.process.processId()), signalNumber);
        ASSERT_TRUE(waitUntil([&] { return instance.finished(); }, limit)) << signalNumber;
        EXPECT_EQ(instance.process.exitStatus(), QProcess::NormalExit) << signalNumber;
        EXPECT_EQ(instance.process.exitCode(), 0) << signalNumber;
        EXPECT_FALSE(QFile::exists(socket)) << signalNumber;
        EXPECT_TRUE(lockIsFree(dataFile + QStringLiteral(".lock"))) << signalNumber;
    }
}

TEST(ProcessLifecycle, SecondLaunchOnTheSameDataFileHandsOverAndExits)
{
    PrivateBus bus;
    ASSERT_TRUE(bus.isRunning());
    const QString dataFile = makeTemporaryFolder() + QStringLiteral("/planner.json");
    const QString otherFile = makeTemporaryFolder() + QStringLiteral("/planner.json");
    Instance first(dataFile, bus.address());
    Instance other(otherFile, bus.address());
    ASSERT_TRUE(waitUntil([&] { return QFile::exists(dataFile + QStringLiteral(".mcp.sock")); }, limit));
    ASSERT_TRUE(waitUntil([&] { return QFile::exists(otherFile + QStringLiteral(".mcp.sock")); }, limit));
    const QByteArray before = bytesOf(dataFile);

    Instance second(dataFile, bus.address());
    ASSERT_TRUE(waitUntil([&] { return second.finished(); }, limit));
    EXPECT_EQ(second.process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.process.exitCode(), 0);
    EXPECT_EQ(bytesOf(dataFile), before);

    // The first instance and the one on another data file run on, each under a name of its own.
    EXPECT_EQ(first.process.state(), QProcess::Running);
    EXPECT_EQ(other.process.state(), QProcess::Running);
    QDBusConnection observer = bus.connect(QStringLiteral("observer"));
    QStringList ours;
    for (const QString& name : observer.interface()->registeredServiceNames().value())
        if (name.startsWith(QStringLiteral("app.divavozaz.desk.qa.d")))
            ours << name;
    ASSERT_EQ(ours.size(), 2) << ours.join(u' ').toStdString();
    QList<uint> owners;
    for (const QString& name : ours)
        owners << observer.interface()->servicePid(name).value();
    EXPECT_TRUE(owners.contains(static_cast<uint>(first.process.processId())));
    EXPECT_TRUE(owners.contains(static_cast<uint>(other.process.processId())));
}
