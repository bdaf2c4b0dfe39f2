// The release executable killed with SIGKILL while the service holds one answer of a sync cycle:
// the next start finishes the exchange without losing or doubling anything. The executable is a
// copy whose manifest turns cloud features on against the service double; its session lives in a
// keyring daemon on a private bus; changes arrive through the conversation bridge.
#include "ConnectionFixture.h"

#include "account/AccountSessionRecord.h"
#include "account/KeychainSessionVault.h"
#include "planner-core/Planner.h"
#include "planner-core/PlannerCoding.h"
#include "planner-core/PlannerFile.h"
#include "sync/ReplicaStateFile.h"
#include "testing/CloudServiceDouble.h"
#include "testing/PrivateBus.h"
#include "testing/PrivateKeyring.h"
#include "testing/SocketClient.h"
#include "testing/TestEnvironment.h"
#include "wire/UuidText.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>

#include <gtest/gtest.h>

#include <csignal>

using namespace prane;
using namespace prane::testing;

namespace {

// Runs the built program as a separate process through four rounds, each interrupting a different
// request of the sync cycle. A round has its own account, device and data file, while the bus,
// keyring, service and copied program serve all four. The session must be in the keyring and the
// first sync acknowledged before a hold is set. Then a change goes in over the socket, the process
// is killed once the service has the matching request, and the hold is lifted before the second
// start. The outcome is read from the planner and replica files and compared with the service's
// events.
constexpr int crashLimit = 120000;
const QString bundleIdentifier = QStringLiteral("app.divavozaz.desk");

// Stores the session handed in PRANE_TEST_SESSION in the keyring, as a sign-in would.
TEST(SyncCrash, DISABLED_StoresTheSession)
{
    // Runs only in a child process started by the crash test, which passes the flag for disabled
    // tests and a filter for this name. The child's environment carries the private bus address,
    // so the session goes to the private keyring.
    const AccountSessionRecord record = AccountSessionRecord::fromJSON(qgetenv("PRANE_TEST_SESSION"));
    KeychainSessionVault(bundleIdentifier + QStringLiteral(".session-v1")).save(record);
}

// A copy of the release executable made a development build whose manifest names the double.
QString copyExecutable(const QString& baseAddress)
{
    const QString folder = makeTemporaryFolder(QStringLiteral("app"));
    const QString source = QStringLiteral(PRANE_BINARY_DIR "/bin/divavozaz");
    const QString program = folder + QStringLiteral("/divavozaz");
    EXPECT_TRUE(QFile::copy(source, program));
    QFile::setPermissions(program, QFile::permissions(source));
    const QString resources = source + QStringLiteral(".resources");
    QDir(folder).mkdir(QStringLiteral("divavozaz.resources"));
    // Only files directly in the resources folder are listed; a subfolder would not be copied.
    for (const QString& name : QDir(resources).entryList(QDir::Files))
        QFile::copy(resources + QLatin1Char('/') + name, program + QStringLiteral(".resources/") + name);
    // Starts from the built manifest, so keys other than the four set below keep their values.
    QJsonObject manifest
        = QJsonDocument::fromJson(readFile(resources + QStringLiteral("/Info.json"))).object();
    manifest.insert(QStringLiteral("DivavOzazCloudEnabled"), true);
    manifest.insert(QStringLiteral("DivavOzazBrowserLogin"), false);
    manifest.insert(QStringLiteral("DivavOzazServiceAddressSetting"), false);
    manifest.insert(QStringLiteral("DivavOzazDevelopmentBaseURL"), baseAddress);
    QFile::remove(program + QStringLiteral(".resources/Info.json"));
    writeFile(program + QStringLiteral(".resources/Info.json"), QJsonDocument(manifest).toJson());
    return program;
}

// Owns one run of the program. Killing in the destructor means a failed ASSERT, which returns from
// the test early, leaves no process behind.
class Desktop {
public:
    // Returns without waiting for the program to come up, so callers poll the service or the files
    // for its effects.
    Desktop(const QString& program, const QString& dataFile, const QString& busAddress)
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), busAddress);
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        process.setProcessEnvironment(environment);
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process.start(program, { QStringLiteral("--data-file"), dataFile });
    }
    ~Desktop() { killNow(); }
    void killNow()
    {
        // The check also makes a second call harmless: with no process running processId() is 0,
        // and kill(0, SIGKILL) would hit the test's own process group.
        if (process.state() != QProcess::NotRunning) {
            ::kill(static_cast<pid_t>(process.processId()), SIGKILL);
            // Reaps the child, so the old process is gone before another one opens the same data
            // file.
            process.waitForFinished(30000);
        }
    }
    QProcess process;
};

// Builds one request line: compact JSON contains no line break, so the newline at its end marks
// where it stops. The items share one time, an hour ahead, and each call gets a fresh requestID.
QByteArray createRequest(const QStringList& titles)
{
    QJsonArray items;
    const QDateTime at = QDateTime::currentDateTimeUtc().addSecs(3600);
    for (const QString& title : titles)
        items.append(QJsonObject { { QStringLiteral("title"), title }, { QStringLiteral("note"), QString() },
            { QStringLiteral("at"), at.toString(Qt::ISODate) } });
    const QJsonObject request { { QStringLiteral("operation"), QStringLiteral("create") },
        { QStringLiteral("requestID"), UuidText::upper(QUuid::createUuid()) },
        { QStringLiteral("items"), items },
        { QStringLiteral("expiresAt"), QDateTime::currentSecsSinceEpoch() + 30 } };
    return QJsonDocument(request).toJson(QJsonDocument::Compact) + '\n';
}

bool requested(const CloudServiceDouble& service, const QByteArray& method, const QString& pattern)
{
    // Patterns are written without the leading "/v1/", hence mid(4): "/v1/sync/changes?x" is
    // matched as "sync/changes?x".
    const QRegularExpression expression(pattern);
    for (const auto& request : service.requests())
        if (request.method == method && expression.match(QString::fromUtf8(request.target.mid(4))).hasMatch())
            return true;
    return false;
}

TEST(SyncCrash, KilledWhileTheServiceHoldsAnAnswerTheNextStartFinishesOnce)
{
    PrivateBus bus;
    ASSERT_TRUE(bus.isRunning());
    PrivateKeyring keyring(bus);
    ASSERT_TRUE(keyring.waitUntilReady()) << keyring.errors().constData();
    CloudServiceDouble::Options options;
    // Phone events are made three at a time, so pages of two cannot carry them in one answer.
    options.changesPageSize = 2;
    options.snapshotPageSize = 2;
    CloudServiceDouble service(options);
    ASSERT_TRUE(service.start());
    const QString program = copyExecutable(service.baseAddress());

    struct Row {
        const char* name;
        QByteArray method;
        QString pattern;
    };
    // The two page patterns have no closing $, because an identifier or a query follows; the two
    // POST paths must match to their end.
    const QList<Row> rows {
        { "an applied batch", "POST", QStringLiteral("^operations/batch$") },
        { "a snapshot page", "GET", QStringLiteral("^sync/snapshots/") },
        { "a changes page", "GET", QStringLiteral("^sync/changes\\?") },
        { "the acknowledgement", "POST", QStringLiteral("^devices/current/sync-ack$") },
    };
    int rowNumber = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The number is raised here and reused for the installation below, so "crash-1" goes with
        // "INSTALL-1" and no round sees another's cursor or events.
        const QString subject = QStringLiteral("crash-%1").arg(++rowNumber);
        const CloudServiceDouble::Session session
            = service.createSession(subject, QStringLiteral("INSTALL-%1").arg(rowNumber));
        QStringList remote;
        // Adds to `remote` across both calls, so the titles run from 1 to 3 and then from 4 to 6,
        // and the final check knows all six ids.
        const auto changeRemotely = [&](int count) {
            for (int index = 0; index < count; ++index) {
                const QString id = UuidText::lower(QUuid::createUuid());
                remote << id;
                service.changeEvent(subject, id,
                    AccountJSON::Object {
                        { QStringLiteral("title"), QStringLiteral("手機 %1").arg(remote.size()) },
                        { QStringLiteral("scheduled_at"),
                            QDateTime::currentDateTimeUtc().addSecs(7200).toString(Qt::ISODateWithMs) } });
            }
        };
        changeRemotely(3);

        // The planner as an import leaves it, and the session in the keyring.
        const QString dataFile = makeTemporaryFolder() + QStringLiteral("/planner.json");
        Planner linked;
        linked.makeInitialBatches(session.userId, session.deviceId, session.dataGeneration, Date::now(),
            Calendar(QTimeZone::systemTimeZone()));
        PlannerFile(dataFile).save(linked);
        const AccountSessionRecord record = sessionRecord(session);
        QProcess storing;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), bus.address());
        environment.insert(QStringLiteral("PRANE_TEST_SESSION"), QString::fromUtf8(record.toJSON()));
        storing.setProcessEnvironment(environment);
        storing.setProcessChannelMode(QProcess::MergedChannels);
        storing.start(QCoreApplication::applicationFilePath(),
            { QStringLiteral("--gtest_also_run_disabled_tests"),
                QStringLiteral("--gtest_filter=SyncCrash.DISABLED_StoresTheSession") });
        ASSERT_TRUE(storing.waitForFinished(crashLimit));
        // waitForFinished() is also true for a failed run, and a filter that matches nothing
        // passes with 0 tests; only this text shows that the session was stored.
        ASSERT_TRUE(storing.readAll().contains("[  PASSED  ] 1 test"));

        // The first start syncs once; then the service changes, and one answer is held.
        service.clearRequests();
        // Read before the first start: a different value later means that a whole cycle,
        // acknowledgement included, has gone through.
        const QString acknowledged
            = service.acknowledgedCursor(subject, QStringLiteral("INSTALL-%1").arg(rowNumber));
        auto first = std::make_unique<Desktop>(program, dataFile, bus.address());
        ASSERT_TRUE(waitUntil(
            [&] {
                return service.acknowledgedCursor(subject, QStringLiteral("INSTALL-%1").arg(rowNumber))
                    != acknowledged;
            },
            crashLimit));
        changeRemotely(3);
        // A device with a valid cursor asks only for changes; expiring it makes the next cycle
        // fetch a snapshot.
        if (QString::fromLatin1(row.name) == QLatin1String("a snapshot page"))
            service.expireCursors(subject);
        CloudServiceDouble::Fault hold;
        hold.kind = CloudServiceDouble::Fault::Kind::delay;
        hold.method = row.method;
        hold.pathPattern = row.pattern;
        // Ten minutes, against the two of crashLimit, so the answer cannot arrive before the kill.
        hold.delayMilliseconds = 600000;
        service.addFault(hold);
        // The first cycle's requests can match the same pattern and would end the wait below too
        // early.
        service.clearRequests();
        const Exchange created = exchange(dataFile + QStringLiteral(".mcp.sock"),
            { Piece { createRequest({ QStringLiteral("甲"), QStringLiteral("乙") }) } });
        // The program has confirmed the change before it is killed, so both titles must survive
        // into the next start.
        ASSERT_TRUE(created.reply.contains(R"("ok":true)")) << created.reply.constData();
        // Once the request is recorded and its answer held, the kill falls between the two.
        ASSERT_TRUE(waitUntil([&] { return requested(service, row.method, row.pattern); }, crashLimit));
        first->killNow();
        first.reset();
        // Leaves no hold for the requests of the second start.
        service.clearFaults();

        // One start later the exchange is complete.
        Desktop second(program, dataFile, bus.address());
        Planner planner;
        // Keeps its last successful read in `planner` for the checks below. The count must be
        // exact: six phone events and two created items make 8, so a lost or a doubled item lets
        // the wait run out. A read that throws counts as not settled yet.
        const auto settled = [&] {
            try {
                planner = PlannerFile(dataFile).read();
            } catch (...) {
                return false;
            }
            return planner.cloud && planner.cloud->outbox.isEmpty()
                && planner.items.size() == remote.size() + 2;
        };
        ASSERT_TRUE(waitUntil(settled, crashLimit)) << planner.items.size();
        const QString statePath = QFileInfo(dataFile).absolutePath() + QStringLiteral("/cloud-cache/")
            + session.deviceId + QStringLiteral(".json");
        // The replica keeps its own outbox in another file, which may empty later than the
        // planner's.
        ASSERT_TRUE(waitUntil(
            [&] {
                try {
                    return ReplicaStateFile::decode(readFile(statePath)).state.outbox.isEmpty();
                } catch (...) {
                    return false;
                }
            },
            crashLimit));

        QSet<QString> ids;
        QStringList titles;
        for (const PlanItem& item : planner.items) {
            const QString id = UuidText::lower(item.id);
            ids.insert(id);
            titles << item.title;
            const AccountJSON event = service.event(subject, id);
            ASSERT_FALSE(event.isNull()) << item.title.toStdString();
            EXPECT_EQ(event.value(QStringLiteral("title")).stringValue(), item.title);
        }
        // A repeated id collapses in the set and makes it smaller than the list.
        EXPECT_EQ(ids.size(), planner.items.size());
        for (const QString& id : remote)
            EXPECT_TRUE(ids.contains(id)) << id.toStdString();
        // A create applied twice under two different ids would pass the id check, so the titles
        // are counted as well.
        EXPECT_EQ(titles.count(QStringLiteral("甲")), 1);
        EXPECT_EQ(titles.count(QStringLiteral("乙")), 1);
    }
}

}
