#include "app/MainWindow.h"
#include "platform/UserDefaults.h"
#include "testing/PrivateBus.h"
#include "testing/SocketClient.h"
#include "testing/TestEnvironment.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QDateTime>
#include <QFile>
#include <QPoint>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include <csignal>
#include <optional>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

using namespace prane::testing;

namespace {

// The QA executable (or `program`) on a data file of its own, on a private session bus.
class Instance {
public:
    // On `display` when given, else off screen; at the scale factor given; with `home` as its
    // home and settings folder when given.
    Instance(const QString& dataFile, const QString& busAddress, const QString& display = {},
        const QString& scale = {}, const QString& program = QStringLiteral("divavozaz-qa"),
        const QStringList& arguments = {}, const QString& home = {})
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        if (!home.isEmpty()) {
            environment.insert(QStringLiteral("HOME"), home);
            environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/.config"));
            environment.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/.local/share"));
        }
        environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), busAddress);
        if (!scale.isEmpty())
            environment.insert(QStringLiteral("QT_SCALE_FACTOR"), scale);
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), display.isEmpty() ? QStringLiteral("offscreen") : QStringLiteral("xcb"));
        if (!display.isEmpty())
            environment.insert(QStringLiteral("DISPLAY"), display);
        process.setProcessEnvironment(environment);
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process.start(QStringLiteral(PRANE_BINARY_DIR "/bin/") + program,
            QStringList { QStringLiteral("--data-file"), dataFile } + arguments);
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

constexpr int processLimit = 60000;

// An X server with a window manager that decorates and places windows, as on a desktop.
class DecoratedDisplay {
public:
    explicit DecoratedDisplay(const QString& screen = QStringLiteral("1280x1024x24"))
    {
        const QString server = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
        const QString manager = QStandardPaths::findExecutable(QStringLiteral("openbox"));
        if (server.isEmpty() || manager.isEmpty()
            || QStandardPaths::findExecutable(QStringLiteral("xwininfo")).isEmpty()
            || QStandardPaths::findExecutable(QStringLiteral("xprop")).isEmpty()) {
            m_problem = QStringLiteral("Xvfb, openbox, xwininfo or xprop is not installed");
            return;
        }
        // The server picks a free display and writes its number to the descriptor given.
        m_server.start(server,
            { QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                QStringLiteral("0"), screen, QStringLiteral("-nolisten"), QStringLiteral("tcp") });
        QByteArray number;
        if (!waitUntil([&] {
                number += m_server.readAllStandardOutput();
                return number.contains('\n') || m_server.state() == QProcess::NotRunning;
            }, processLimit)
            || !number.contains('\n')) {
            m_problem = QStringLiteral("Xvfb did not start");
            return;
        }
        m_display = QLatin1Char(':') + QString::fromLatin1(number.trimmed());
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("DISPLAY"), m_display);
        m_manager.setProcessEnvironment(environment);
        m_manager.start(manager, { QStringLiteral("--sm-disable") });
        if (!waitUntil([&] { return run({ QStringLiteral("-root"), QStringLiteral("_NET_SUPPORTING_WM_CHECK") },
                                         QStringLiteral("xprop")).contains("window id"); }, processLimit))
            m_problem = QStringLiteral("openbox did not start");
    }
    ~DecoratedDisplay()
    {
        for (QProcess* process : { &m_manager, &m_server }) {
            if (process->state() != QProcess::NotRunning) {
                process->terminate();
                if (!process->waitForFinished(30000))
                    process->kill();
                process->waitForFinished(30000);
            }
        }
    }

    QString problem() const { return m_problem; }
    QString display() const { return m_display; }

    // The one managed window with the decoration the window manager drew around it, once both are there.
    std::optional<QRect> windowFrame()
    {
        const std::optional<QRect> content = windowContent();
        if (!content)
            return std::nullopt;
        const QRegularExpressionMatch extents
            = QRegularExpression(QStringLiteral("= (\\d+), (\\d+), (\\d+), (\\d+)"))
                  .match(QString::fromLatin1(
                      run({ QStringLiteral("-id"), m_client, QStringLiteral("_NET_FRAME_EXTENTS") },
                          QStringLiteral("xprop"))));
        if (!extents.hasMatch())
            return std::nullopt;
        // Left, right, top, bottom.
        return content->adjusted(-extents.captured(1).toInt(), -extents.captured(3).toInt(),
            extents.captured(2).toInt(), extents.captured(4).toInt());
    }

    // The title the managed window shows, as the window manager reads it.
    QString windowTitle()
    {
        if (!windowContent())
            return {};
        const QRegularExpressionMatch title
            = QRegularExpression(QStringLiteral("= \"(.*)\""))
                  .match(QString::fromUtf8(
                      run({ QStringLiteral("-id"), m_client, QStringLiteral("_NET_WM_NAME") },
                          QStringLiteral("xprop"))));
        return title.hasMatch() ? title.captured(1) : QString();
    }

private:
    std::optional<QRect> windowContent()
    {
        const QRegularExpressionMatch client = QRegularExpression(QStringLiteral("window id # (0x[0-9a-f]+)"))
                                                   .match(QString::fromLatin1(run({ QStringLiteral("-root"),
                                                       QStringLiteral("_NET_CLIENT_LIST") }, QStringLiteral("xprop"))));
        if (!client.hasMatch())
            return std::nullopt;
        m_client = client.captured(1);
        const QString info
            = QString::fromLatin1(run({ QStringLiteral("-id"), m_client }, QStringLiteral("xwininfo")));
        const auto number = [&](const char* label) -> std::optional<int> {
            const QRegularExpressionMatch match
                = QRegularExpression(QString::fromLatin1(label) + QStringLiteral(":\\s+(-?\\d+)"))
                      .match(info);
            return match.hasMatch() ? std::optional<int>(match.captured(1).toInt()) : std::nullopt;
        };
        const std::optional<int> x = number("Absolute upper-left X");
        const std::optional<int> y = number("Absolute upper-left Y");
        const std::optional<int> width = number("Width");
        const std::optional<int> height = number("Height");
        if (!info.contains(QStringLiteral("IsViewable")) || !x || !y || !width || !height)
            return std::nullopt;
        return QRect(*x, *y, *width, *height);
    }

    QByteArray run(const QStringList& arguments, const QString& program)
    {
        QProcess tool;
        tool.start(program, QStringList { QStringLiteral("-display"), m_display } + arguments);
        tool.waitForFinished(30000);
        return tool.readAllStandardOutput();
    }

    QProcess m_server;
    QProcess m_manager;
    QString m_display;
    QString m_problem;
    QString m_client;
};

}

TEST(ProcessLifecycle, TerminationSignalsQuitAsTheQuitCommandDoes)
{
    PrivateBus bus;
    ASSERT_TRUE(bus.isRunning());
    for (const int signalNumber : { SIGTERM, SIGINT, SIGHUP }) {
        const QString dataFile = makeTemporaryFolder() + QStringLiteral("/planner.json");
        const QString socket = dataFile + QStringLiteral(".mcp.sock");
        Instance instance(dataFile, bus.address());
        ASSERT_TRUE(waitUntil([&] { return QFile::exists(socket); }, processLimit)) << signalNumber;
        ::kill(static_cast<pid_t>(instance.process.processId()), signalNumber);
        ASSERT_TRUE(waitUntil([&] { return instance.finished(); }, processLimit)) << signalNumber;
        EXPECT_EQ(instance.process.exitStatus(), QProcess::NormalExit) << signalNumber;
        EXPECT_EQ(instance.process.exitCode(), 0) << signalNumber;
        EXPECT_FALSE(QFile::exists(socket)) << signalNumber;
        EXPECT_TRUE(lockIsFree(dataFile + QStringLiteral(".lock"))) << signalNumber;
    }
}

// A Secret Service that takes every call and never answers.
class SilentSecretService : public QDBusVirtualObject {
public:
    QString introspect(const QString&) const override { return {}; }
    bool handleMessage(const QDBusMessage& message, const QDBusConnection&) override
    {
        calls += message.type() == QDBusMessage::MethodCallMessage;
        return true;
    }
    int calls = 0;
};

// The planner that syncs reads its session from the keychain as it starts. With the Secret Service
// never answering, a termination signal still ends it at once and in order, not after the bus's
// 25-second timeout for the call held.
TEST(ProcessLifecycle, ATerminationSignalIsNotHeldUpByASecretServiceThatNeverAnswers)
{
    PrivateBus bus;
    ASSERT_TRUE(bus.isRunning());
    QDBusConnection secrets = bus.connect(QStringLiteral("secrets"));
    SilentSecretService service;
    ASSERT_TRUE(secrets.registerVirtualObject(
        QStringLiteral("/org/freedesktop/secrets"), &service, QDBusConnection::SubPath));
    ASSERT_TRUE(secrets.registerService(QStringLiteral("org.freedesktop.secrets")));
    const QString home = makeTemporaryFolder();
    Instance instance(home + QStringLiteral("/planner.json"), bus.address(), {}, {},
        QStringLiteral("divavozaz"),
        { QStringLiteral("--service-url"), QStringLiteral("http://127.0.0.1:9/v1/") }, home);
    ASSERT_TRUE(waitUntil([&] { return service.calls > 0 || instance.finished(); }, processLimit));
    ASSERT_GT(service.calls, 0);
    ::kill(static_cast<pid_t>(instance.process.processId()), SIGTERM);
    // Well inside the held call's timeout.
    ASSERT_TRUE(waitUntil([&] { return instance.finished(); }, 15000));
    EXPECT_EQ(instance.process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(instance.process.exitCode(), 0);
    EXPECT_TRUE(lockIsFree(home + QStringLiteral("/planner.json.lock")));
}

// A second launch with a service address hands it to the planner already running, says so, and
// exits; the running planner changes nothing before its user answers.
TEST(ProcessLifecycle, ASecondLaunchWithAServiceAddressHandsItOverAndNothingChangesUnasked)
{
    PrivateBus bus;
    ASSERT_TRUE(bus.isRunning());
    const QString home = makeTemporaryFolder();
    const QString dataFile = home + QStringLiteral("/planner.json");
    Instance first(dataFile, bus.address(), {}, {}, QStringLiteral("divavozaz"), {}, home);
    ASSERT_TRUE(
        waitUntil([&] { return QFile::exists(dataFile + QStringLiteral(".mcp.sock")); }, processLimit));

    QProcess second;
    second.setProcessEnvironment(first.process.processEnvironment());
    const QString address = QStringLiteral("http://127.0.0.1:9/v1/");
    second.start(QStringLiteral(PRANE_BINARY_DIR "/bin/divavozaz"),
        { QStringLiteral("--data-file"), dataFile, QStringLiteral("--service-url"), address });
    ASSERT_TRUE(second.waitForFinished(processLimit));
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.exitCode(), 0);
    const QString said = QString::fromUtf8(second.readAllStandardError());
    EXPECT_TRUE(said.contains(
        QStringLiteral("已把服務位址 ") + address + QStringLiteral(" 交給它，它會先問你是否要更換")))
        << said.toStdString();

    EXPECT_EQ(first.process.state(), QProcess::Running);
    QFile settings(home + QStringLiteral("/.config/DivavOzaz/app.divavozaz.desk.json"));
    // The settings write "/" as "\\/": the host and port alone.
    EXPECT_FALSE(settings.open(QIODevice::ReadOnly) && settings.readAll().contains("127.0.0.1:9"));
}

TEST(ProcessLifecycle, SecondLaunchOnTheSameDataFileHandsOverAndExits)
{
    PrivateBus bus;
    ASSERT_TRUE(bus.isRunning());
    const QString dataFile = makeTemporaryFolder() + QStringLiteral("/planner.json");
    const QString otherFile = makeTemporaryFolder() + QStringLiteral("/planner.json");
    Instance first(dataFile, bus.address());
    Instance other(otherFile, bus.address());
    ASSERT_TRUE(waitUntil([&] { return QFile::exists(dataFile + QStringLiteral(".mcp.sock")); }, processLimit));
    ASSERT_TRUE(waitUntil([&] { return QFile::exists(otherFile + QStringLiteral(".mcp.sock")); }, processLimit));
    const QByteArray before = bytesOf(dataFile);

    Instance second(dataFile, bus.address());
    ASSERT_TRUE(waitUntil([&] { return second.finished(); }, processLimit));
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

// A window manager's decoration lies around the content: quitting and starting again puts the window
// back where it was, each time, from its first place in the screen's corner and from a place the user
// gave it away from the screen's edges.
TEST(ProcessLifecycle, WindowComesBackWhereItWasUnderAWindowManager)
{
    DecoratedDisplay display;
    if (!display.problem().isEmpty())
        GTEST_SKIP() << display.problem().toStdString();
    PrivateBus bus;
    ASSERT_TRUE(bus.isRunning());
    const QString dataFile = makeTemporaryFolder() + QStringLiteral("/planner.json");
    const QRect screen(0, 0, 1280, 1024);
    const QPoint moved(300, 200);
    QList<QRect> frames;
    for (int launch = 0; launch < 5; ++launch) {
        if (launch == 2) {
            prane::UserDefaults defaults(QStringLiteral("app.divavozaz.desk.qa"));
            defaults.setValue(QString::fromLatin1(prane::MainWindow::frameAutosaveName),
                prane::MainWindow::frameText(QRect(moved, QSize(440, 600))));
            defaults.synchronize();
        }
        Instance instance(dataFile, bus.address(), display.display());
        ASSERT_TRUE(waitUntil([&] { return QFile::exists(dataFile + QStringLiteral(".mcp.sock")); }, processLimit));
        // At the first launch the window is placed before the window manager decorates it, and moves
        // once more to bring its decoration inside the screen: the frame is read once it lies there.
        std::optional<QRect> frame;
        ASSERT_TRUE(waitUntil(
            [&] { return (frame = display.windowFrame()) && screen.contains(*frame); }, processLimit))
            << launch << " " << (frame ? prane::MainWindow::frameText(*frame).toStdString() : "unmapped");
        frames.append(*frame);
        // The frame is kept at quit from the decoration the planner knows: once the window manager
        // has drawn it, a request answered on the planner's loop shows that loop has turned since.
        const QByteArray status = R"({"operation":"status","expiresAt":)"
            + QByteArray::number(QDateTime::currentSecsSinceEpoch() + 30) + "}\n";
        ASSERT_TRUE(exchange(dataFile + QStringLiteral(".mcp.sock"), { { status } }).reply.contains("\"ok\":true"))
            << launch;
        ::kill(static_cast<pid_t>(instance.process.processId()), SIGTERM);
        ASSERT_TRUE(waitUntil([&] { return instance.finished(); }, processLimit)) << launch;
        ASSERT_EQ(instance.process.exitCode(), 0) << launch;
    }
    EXPECT_EQ(frames.at(1), frames.at(0));
    EXPECT_EQ(frames.at(2).topLeft(), moved);
    for (int launch = 3; launch < frames.size(); ++launch)
        EXPECT_EQ(frames.at(launch), frames.at(2)) << launch;
}

// On a laptop's screen the decorated window lies inside the screen, at its first placement and when a
// kept frame taller than the screen comes back.
TEST(ProcessLifecycle, WindowFitsALaptopScreenUnderAWindowManager)
{
    DecoratedDisplay display(QStringLiteral("1366x768x24"));
    if (!display.problem().isEmpty())
        GTEST_SKIP() << display.problem().toStdString();
    PrivateBus bus;
    ASSERT_TRUE(bus.isRunning());
    const QString dataFile = makeTemporaryFolder() + QStringLiteral("/planner.json");
    const QRect screen(0, 0, 1366, 768);
    for (int launch = 0; launch < 2; ++launch) {
        if (launch == 1) {
            prane::UserDefaults defaults(QStringLiteral("app.divavozaz.desk.qa"));
            defaults.setValue(
                QString::fromLatin1(prane::MainWindow::frameAutosaveName), QStringLiteral("900 20 440 800"));
            defaults.synchronize();
        }
        Instance instance(dataFile, bus.address(), display.display());
        ASSERT_TRUE(
            waitUntil([&] { return QFile::exists(dataFile + QStringLiteral(".mcp.sock")); }, processLimit));
        std::optional<QRect> frame;
        EXPECT_TRUE(waitUntil(
            [&] {
                frame = display.windowFrame();
                return frame && screen.contains(*frame);
            },
            processLimit))
            << launch << " " << (frame ? prane::MainWindow::frameText(*frame).toStdString() : "unmapped");
        if (frame) {
            EXPECT_GE(frame->height(), prane::MainWindow::minimumContentSize.height()) << launch;
        }
        ::kill(static_cast<pid_t>(instance.process.processId()), SIGTERM);
        ASSERT_TRUE(waitUntil([&] { return instance.finished(); }, processLimit)) << launch;
    }
}

// At twice the scale a full HD screen has less room than the window's minimum size: the decorated
// window fits the screen all the same, under the build's own title.
TEST(ProcessLifecycle, WindowFitsAFullHdScreenAtTwiceTheScale)
{
    DecoratedDisplay display(QStringLiteral("1920x1080x24"));
    if (!display.problem().isEmpty())
        GTEST_SKIP() << display.problem().toStdString();
    PrivateBus bus;
    ASSERT_TRUE(bus.isRunning());
    const QString dataFile = makeTemporaryFolder() + QStringLiteral("/planner.json");
    Instance instance(dataFile, bus.address(), display.display(), QStringLiteral("2"));
    ASSERT_TRUE(
        waitUntil([&] { return QFile::exists(dataFile + QStringLiteral(".mcp.sock")); }, processLimit));
    std::optional<QRect> frame;
    EXPECT_TRUE(waitUntil(
        [&] {
            frame = display.windowFrame();
            return frame && QRect(0, 0, 1920, 1080).contains(*frame);
        },
        processLimit))
        << (frame ? prane::MainWindow::frameText(*frame).toStdString() : "unmapped");
    EXPECT_EQ(display.windowTitle(), QStringLiteral("普蘭測試"));
    ::kill(static_cast<pid_t>(instance.process.processId()), SIGTERM);
    ASSERT_TRUE(waitUntil([&] { return instance.finished(); }, processLimit));
}
