#include "ConnectionFixture.h"

#include "cloud/environment/CloudActions.h"
#include "planner-core/CloudEvent.h"
#include "planner-core/InternetDateTime.h"
#include "planner-core/PlannerError.h"
#include "sync/SyncReplica.h"
#include "sync/SyncWire.h"
#include "testing/FileSizeLimit.h"
#include "wire/UuidText.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

using namespace prane;
using namespace prane::testing;

namespace {

// Service time text: UTC with milliseconds.
QString serviceTime(Date date) { return date.toDateTime().toString(Qt::ISODateWithMs); }


class DesktopSyncServiceTest : public SmallPagesService {
protected:
    int posts(const QString& pathEnd)
    {
        int count = 0;
        for (const auto& request : service.requests())
            count += request.method == "POST" && request.target.endsWith(pathEnd.toUtf8());
        return count;
    }

    // The planner's items against the account's events: the same set, each with the event's title,
    // time and state.
    void expectPlannerEqualsService(const Device& desk)
    {
        int open = 0;
        for (const PlanItem& item : desk.planner().items) {
            const AccountJSON event = service.event(desk.subject, UuidText::lower(item.id));
            ASSERT_FALSE(event.isNull()) << item.title.toStdString();
            EXPECT_EQ(event.value(QStringLiteral("title")).stringValue(), item.title);
            const QString status = event.value(QStringLiteral("status")).stringValue().value_or(QString());
            EXPECT_EQ(status == QLatin1String("completed"), item.state == TaskState::completed)
                << item.title.toStdString();
            const auto at = InternetDateTime::read(
                event.value(QStringLiteral("scheduled_at")).stringValue().value_or(QString()),
                InternetDateTime::Fraction::required);
            ASSERT_TRUE(at);
            EXPECT_TRUE(CloudEvent::sameTime(*at, item.scheduledAt)) << item.title.toStdString();
            ++open;
        }
        EXPECT_EQ(open, desk.planner().cloud->remote.size());
    }
};

TEST_F(DesktopSyncServiceTest, ImportKeepsABackupAndPostsThePlanner)
{
    Device desk(QStringLiteral("alice"));
    desk.open();
    desk.add(QStringLiteral("開會"));
    desk.add(QStringLiteral("寄信"), 7200);
    const QByteArray before = readFile(desk.fixture.dataFile);

    desk.link();
    EXPECT_EQ(desk.account->message(), synced);
    EXPECT_EQ(desk.store->cloudStatus(), synced);
    EXPECT_TRUE(desk.outbox().isEmpty());
    EXPECT_EQ(posts(QStringLiteral("operations/batch")), 1);

    const QStringList backups
        = QDir(desk.fixture.folder).entryList({ QStringLiteral("planner.before-cloud-*.json") }, QDir::Files);
    ASSERT_EQ(backups.size(), 1);
    EXPECT_EQ(readFile(desk.fixture.folder + QLatin1Char('/') + backups.first()), before);
    expectPlannerEqualsService(desk);
    EXPECT_EQ(desk.planner().items.size(), 2);
}

TEST_F(DesktopSyncServiceTest, TwoDesktopsOfOneUserConverge)
{
    Device first(QStringLiteral("alice"));
    first.open();
    const QUuid meeting = first.add(QStringLiteral("開會"));
    first.link();
    Device second(QStringLiteral("alice"));
    second.link();
    ASSERT_EQ(second.planner().items.size(), 1);
    EXPECT_EQ(second.planner().items.first().id, meeting);

    // Created on the first appears on the second; completed on the second is completed on the first.
    const QUuid letter = first.add(QStringLiteral("寄信"), 5400);
    first.sync();
    second.sync();
    ASSERT_GE(second.planner().indexOfItem(letter), 0);
    second.edit([&](DeskStore& desk, Planner& planner) { desk.completeEdit(planner, letter); });
    second.sync();
    first.sync();
    EXPECT_EQ(first.planner().items[first.planner().indexOfItem(letter)].state, TaskState::completed);

    // Both move the meeting: the later one is refused and waits in both outboxes.
    first.reschedule(meeting, 9000);
    first.sync();
    second.reschedule(meeting, 10800);
    second.sync();
    EXPECT_EQ(second.store->cloudStatus(), QStringLiteral("1 批變更待傳／需處理"));
    ASSERT_EQ(second.outbox().size(), 1);
    EXPECT_EQ(second.outbox().first().error, QStringLiteral("VERSION_CONFLICT"));
    const ReplicaState held = second.account->replica()->currentState();
    ASSERT_EQ(held.outbox.size(), 1);
    EXPECT_EQ(held.outbox.first().errorCode, QStringLiteral("VERSION_CONFLICT"));

    // Every cycle offers it again; the service is not asked to apply it twice.
    const int before = posts(QStringLiteral("operations/batch"));
    second.sync();
    EXPECT_EQ(posts(QStringLiteral("operations/batch")), before);
    EXPECT_EQ(second.outbox().first().error, QStringLiteral("VERSION_CONFLICT"));

    QCoro::waitFor(second.account->discardRejectedBatch(second.outbox().first().id));
    EXPECT_TRUE(second.outbox().isEmpty());
    EXPECT_TRUE(second.account->replica()->currentState().outbox.isEmpty());
    EXPECT_EQ(second.store->cloudStatus(), synced);
    first.sync();
    expectPlannerEqualsService(first);
    expectPlannerEqualsService(second);
    EXPECT_EQ(first.planner().items.size(), second.planner().items.size());
}

TEST_F(DesktopSyncServiceTest, FaultsAreReportedAndNothingLocalIsLost)
{
    Device desk(QStringLiteral("alice"));
    desk.link();

    // An expired cursor rebuilds from a snapshot within the cycle.
    service.expireCursors(desk.subject);
    service.changeEvent(desk.subject, UuidText::lower(QUuid::createUuid()),
        AccountJSON::Object { { QStringLiteral("title"), "手機建立" },
            { QStringLiteral("scheduled_at"), serviceTime(desk.fixture.now().addingSeconds(1800)) } });
    desk.sync();
    EXPECT_EQ(desk.store->cloudStatus(), synced);
    EXPECT_EQ(desk.planner().items.size(), 1);

    // A 5xx on the batch: its sentence, the batch kept and sent in the next cycle.
    CloudServiceDouble::Fault failing;
    failing.method = "POST";
    failing.pathPattern = QStringLiteral("^operations/batch$");
    failing.status = 503;
    service.addFault(failing);
    QStringList messages;
    const auto recording = QObject::connect(
        desk.account, &DesktopConnection::messageChanged, [&] { messages << desk.account->message(); });
    const QUuid local = desk.add(QStringLiteral("本機"));
    desk.sync();
    QObject::disconnect(recording);
    // The store's own cycle after the save met the fault; the next one sent the batch.
    EXPECT_EQ(messages, (QStringList { CloudActions::message(QStringLiteral("HTTP_ERROR")), synced }));
    EXPECT_EQ(desk.store->cloudStatus(), synced);
    EXPECT_TRUE(desk.outbox().isEmpty());
    EXPECT_FALSE(service.event(desk.subject, UuidText::lower(local)).isNull());

    // A connection cut in the middle of the second page: the network sentence, the first page applied.
    for (int index = 0; index < 4; ++index)
        service.changeEvent(desk.subject, UuidText::lower(QUuid::createUuid()),
            AccountJSON::Object { { QStringLiteral("title"), QStringLiteral("遠端 %1").arg(index) },
                { QStringLiteral("scheduled_at"),
                    serviceTime(desk.fixture.now().addingSeconds(3600 + index * 60)) } });
    const QString cursor = desk.account->replica()->currentState().cursor.value_or(QString());
    CloudServiceDouble::Fault cut;
    cut.kind = CloudServiceDouble::Fault::Kind::dropInAnswer;
    cut.method = "GET";
    cut.pathPattern = QStringLiteral("^sync/changes\\?cursor=(?!%1$)")
                          .arg(QRegularExpression::escape(SyncWire::encodeCursor(cursor)));
    service.addFault(cut);
    const qsizetype before = desk.planner().items.size();
    QCoro::waitFor(desk.account->synchronize());
    EXPECT_EQ(desk.account->message(), networkSentence);
    EXPECT_EQ(desk.store->cloudStatus(), networkSentence);
    EXPECT_EQ(desk.planner().items.size(), before + 2);
    service.clearFaults();
    desk.sync();
    EXPECT_EQ(desk.store->cloudStatus(), synced);
    EXPECT_EQ(desk.planner().items.size(), before + 4);
    expectPlannerEqualsService(desk);

    // A 401 that a renewal cannot cure stops the cycles until the user signs in again.
    service.revokeSessions(desk.subject);
    desk.add(QStringLiteral("登出期間"));
    desk.sync();
    EXPECT_FALSE(desk.account->signedIn());
    EXPECT_EQ(desk.account->message(), QStringLiteral("登入已失效，請登入原帳號；本機資料與待傳內容保留。"));
    ASSERT_EQ(desk.outbox().size(), 1);
    service.clearRequests();
    QCoro::waitFor(desk.account->synchronize());
    EXPECT_TRUE(service.requests().isEmpty());
    QCoro::waitFor(desk.account->startSignIn());
    ASSERT_TRUE(desk.account->signedIn());
    desk.sync();
    EXPECT_EQ(desk.store->cloudStatus(), synced);
    EXPECT_TRUE(desk.outbox().isEmpty());
    expectPlannerEqualsService(desk);
}

// The replica refuses the second of three batches: nothing is pushed, the planner keeps all three,
// and the failure's sentence shows; when the apply after it fails as well, the apply's sentence does.
TEST_F(DesktopSyncServiceTest, AHandOverRefusalPushesNothingAndKeepsEveryBatch)
{
    struct Case {
        const char* name;
        bool applyFails;
        QString sentence;
    };
    const Case cases[] = {
        { "apply works", false, QStringLiteral("無法完成這項操作，請稍後再試。") },
        { "apply fails", true, PlannerError(PlannerError::fileChanged).description() },
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        Device desk(QStringLiteral("alice"));
        desk.link();
        desk.account->setPaused(true);
        desk.add(QStringLiteral("一"), 3600);
        desk.add(QStringLiteral("二"), 4000);
        desk.add(QStringLiteral("三"), 5000);
        ASSERT_EQ(desk.outbox().size(), 3);
        const QList<DesktopBatch> batches = desk.outbox();
        const Planner before = desk.planner();

        // The replica has pulled an event the planner has not taken yet, so the apply after the
        // failure has something to write.
        service.changeEvent(desk.subject, UuidText::lower(QUuid::createUuid()),
            AccountJSON::Object { { QStringLiteral("title"), "手機建立" },
                { QStringLiteral("scheduled_at"), serviceTime(desk.fixture.now().addingSeconds(1800)) } });
        QCoro::waitFor(desk.account->replica()->pushOutbox());
        ASSERT_EQ(desk.account->replica()->currentState().events.size(), desk.planner().cloud->remote.size() + 1);

        // The replica already holds the second batch's identifier with another body.
        AccountJSON::Object other = *batches[1].body.objectValue();
        other.insert(QStringLiteral("other"), true);
        desk.account->replica()->enqueue(AccountJSON(other));
        service.clearRequests();

        std::optional<FileSizeLimit> limit;
        if (row.applyFails)
            limit.emplace(QFileInfo(desk.fixture.dataFile).size() / 2);
        desk.account->setPaused(false);
        desk.sync();
        limit.reset();

        EXPECT_EQ(posts(QStringLiteral("operations/batch")), 0);
        EXPECT_EQ(desk.account->message(), row.sentence);
        ASSERT_EQ(desk.outbox().size(), 3);
        for (int index = 0; index < 3; ++index)
            EXPECT_EQ(desk.outbox()[index].id, batches[index].id);
        // Handed over up to the refusal: the first batch, never the third.
        QStringList held;
        for (const PendingBatch& batch : desk.account->replica()->currentState().outbox)
            held << batch.id;
        EXPECT_EQ(held, (QStringList { batches[1].id, batches[0].id }));
        // The failed apply leaves the planner as it was; a working one takes the pulled event.
        EXPECT_EQ(desk.planner() == before, row.applyFails);
    }
}

// A power cut took back the save whose batch the replica already held: the planner no longer has it,
// and the user changes the same item again. The held batch goes out, and the new one after it,
// instead of every cycle failing on the hand-over.
TEST_F(DesktopSyncServiceTest, ABatchThePlannerLostDoesNotHoldBackTheNextChangeOfItsItem)
{
    Device desk(QStringLiteral("alice"));
    desk.link();
    const QUuid item = desk.add(QStringLiteral("原本"));
    desk.sync();
    ASSERT_EQ(desk.store->cloudStatus(), synced);
    const QString event = UuidText::lower(item);

    // The lost save: its batch reached the replica, the planner is as before it.
    const Calendar taipei(QTimeZone("Asia/Taipei"));
    Planner lost = desk.planner();
    lost.update(item, QStringLiteral("遺失的修改"), QString(), lost.items[lost.indexOfItem(item)].scheduledAt,
        desk.fixture.now(), taipei);
    lost.recordLocalChange(desk.planner(), desk.fixture.now(), QStringLiteral("mac_app"), false, taipei);
    const DesktopBatch orphan = lost.cloud->outbox.last();
    desk.account->replica()->enqueue(orphan.body);

    desk.account->setPaused(true);
    desk.reschedule(item, 7200);
    ASSERT_EQ(desk.outbox().size(), 1);
    const QString next = desk.outbox().first().id;
    desk.account->setPaused(false);
    service.clearRequests();
    desk.sync();

    for (int cycle = 0; cycle < 3 && posts(QStringLiteral("operations/batch")) < 2; ++cycle)
        desk.sync();

    // The lost batch went out first. The planner's followed once the lost one was let go: on the
    // base before the lost change, so the service refused it as a conflict for the user to resolve,
    // as over another device's change.
    EXPECT_EQ(posts(QStringLiteral("operations/batch")), 2);
    EXPECT_EQ(service.event(desk.subject, event).value(QStringLiteral("title")).stringValue(),
        QStringLiteral("遺失的修改"));
    EXPECT_NE(desk.account->message(), QStringLiteral("無法完成這項操作，請稍後再試。"));
    ASSERT_EQ(desk.outbox().size(), 1);
    EXPECT_EQ(desk.outbox().first().id, next);
    EXPECT_EQ(desk.outbox().first().error.value_or(QString()), QStringLiteral("VERSION_CONFLICT"));
    const QList<PendingBatch> held = desk.account->replica()->currentState().outbox;
    ASSERT_EQ(held.size(), 1);
    EXPECT_EQ(held.first().id, next);
}

TEST_F(DesktopSyncServiceTest, ADiscardIsOneUnitAndADiscardedBatchIsNeverPostedAgain)
{
    Device first(QStringLiteral("alice"));
    first.open();
    const QUuid meeting = first.add(QStringLiteral("開會"));
    first.link();
    Device second(QStringLiteral("alice"));
    second.link();
    first.reschedule(meeting, 9000);
    first.sync();
    second.reschedule(meeting, 10800);
    second.sync();
    ASSERT_EQ(second.outbox().size(), 1);
    const QString batchID = second.outbox().first().id;
    ASSERT_EQ(second.outbox().first().error, QStringLiteral("VERSION_CONFLICT"));

    // The replica's half went through, the planner's did not (a crash in between): the cycles skip
    // the batch, which stays listed with its error. The phone deletes the meeting meanwhile; the
    // item stays while the rejected change holds it.
    second.account->replica()->discardBatch(batchID);
    service.deleteEvent(second.subject, UuidText::lower(meeting));
    service.clearRequests();
    second.sync();
    EXPECT_EQ(posts(QStringLiteral("operations/batch")), 0);
    EXPECT_GE(second.planner().indexOfItem(meeting), 0);
    ASSERT_EQ(second.outbox().size(), 1);
    EXPECT_EQ(second.outbox().first().error, QStringLiteral("VERSION_CONFLICT"));
    EXPECT_EQ(second.store->cloudStatus(), QStringLiteral("1 批變更待傳／需處理"));

    // Discarding it again resolves it in the planner alone; a cycle started from the store's change
    // callback meanwhile does nothing.
    bool callbackRan = false;
    second.store->setOnChange([&] {
        // Only the discard's own save; the follow-up cycle saves too.
        if (std::exchange(callbackRan, true))
            return;
        EXPECT_TRUE(second.account->synchronizing());
        const int requests = int(service.requests().size());
        QCoro::waitFor(second.account->synchronize());
        EXPECT_EQ(int(service.requests().size()), requests);
        EXPECT_NE(second.store->cloudStatus(), QStringLiteral("正在同步…"));
    });
    QCoro::waitFor(second.account->discardRejectedBatch(batchID));
    second.store->setOnChange({});
    EXPECT_TRUE(callbackRan);
    EXPECT_TRUE(second.outbox().isEmpty());
    // The discard changed only the planner, and still has the replica's state applied.
    EXPECT_LT(second.planner().indexOfItem(meeting), 0);
    EXPECT_EQ(posts(QStringLiteral("operations/batch")), 0);
    EXPECT_EQ(second.store->cloudStatus(), synced);
    expectPlannerEqualsService(second);
}

TEST_F(DesktopSyncServiceTest, FlagsRefuseOverlappingWork)
{
    Device desk(QStringLiteral("alice"));
    desk.link();
    desk.add(QStringLiteral("待傳"));
    QCoreApplication::processEvents();
    ASSERT_TRUE(waitUntil([&] { return !desk.account->synchronizing(); }));

    // A cycle waits on "me": a second cycle, a sign-out and a discard return at once.
    CloudServiceDouble::Fault hold;
    hold.kind = CloudServiceDouble::Fault::Kind::hold;
    hold.method = "GET";
    hold.pathPattern = QStringLiteral("^me$");
    service.addFault(hold);
    const qsizetype before = service.requests().size();
    auto cycle = desk.account->synchronize();
    ASSERT_TRUE(desk.account->synchronizing());
    EXPECT_EQ(desk.store->cloudStatus(), QStringLiteral("正在同步…"));
    // The cycle's shared-space refresh runs beside it and may arrive after "me".
    ASSERT_TRUE(waitUntil([&] {
        const auto sent = service.requests().mid(before);
        return service.heldCount() == 1 && std::any_of(sent.begin(), sent.end(), [](const auto& request) {
            return request.target.startsWith("/v1/collaboration");
        });
    }));
    const int requests = int(service.requests().size());
    QCoro::waitFor(desk.account->synchronize());
    QCoro::waitFor(desk.account->signOut());
    QCoro::waitFor(desk.account->discardRejectedBatch(QStringLiteral("any")));
    EXPECT_EQ(int(service.requests().size()), requests);
    EXPECT_TRUE(desk.account->signedIn());
    EXPECT_FALSE(desk.account->busy());
    service.releaseHeld();
    QCoro::waitFor(std::move(cycle));
    EXPECT_EQ(desk.store->cloudStatus(), synced);

    // Paused: the pause text, the message kept, nothing sent.
    desk.account->setPaused(true);
    const QString message = desk.account->message();
    service.clearRequests();
    desk.add(QStringLiteral("暫停中"));
    desk.sync();
    EXPECT_EQ(desk.store->cloudStatus(), QStringLiteral("同步已暫停・變更保留在本機"));
    EXPECT_EQ(desk.account->message(), message);
    EXPECT_TRUE(service.requests().isEmpty());
    EXPECT_EQ(desk.outbox().size(), 1);
    desk.account->setPaused(false);

    // Signing out keeps the outbox and the replica's file; the cycles stop.
    const QString statePath = desk.account->replica()->statePath();
    QCoro::waitFor(desk.account->signOut());
    EXPECT_FALSE(desk.account->signedIn());
    EXPECT_EQ(desk.account->replica(), nullptr);
    EXPECT_EQ(desk.account->sharedSpace(), nullptr);
    EXPECT_EQ(desk.store->cloudStatus(), QStringLiteral("已登出・待傳保留，登入原帳號可接續"));
    EXPECT_EQ(desk.account->message(), desk.store->cloudStatus());
    EXPECT_EQ(desk.outbox().size(), 1);
    EXPECT_TRUE(QFile::exists(statePath));
    service.clearRequests();
    QCoro::waitFor(desk.account->synchronize());
    EXPECT_TRUE(service.requests().isEmpty());
}

}
