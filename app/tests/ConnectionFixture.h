#pragma once

#include "DeskStoreFixture.h"
#include "app/DeskStore.h"
#include "app/account/DesktopConnection.h"
#include "account/AccountSessionRecord.h"
#include "account/AppleSignInAuthorizer.h"
#include "planner-core/PlannerFile.h"
#include "platform/Bundle.h"
#include "testing/CloudServiceDouble.h"
#include "testing/DoubleSessionRecord.h"
#include "testing/MemorySessionVault.h"
#include "testing/TestEnvironment.h"
#include "wire/JSONWriter.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>

#include <qcoro/qcorotask.h>

#include <gtest/gtest.h>

namespace prane::testing {

inline const QString synced = QStringLiteral("已同步至帳號");
inline const QString networkSentence = QStringLiteral("暫時連不到同步服務，請確認網路連線；本機操作會保存待傳。");

// A manifest with cloud features on, the service double as the development service and its test
// sign-in, made the main bundle for the test's life.
class CloudManifest {
public:
    explicit CloudManifest(const QString& baseAddress, bool cloudEnabled = true, bool staging = false)
    {
        const QString folder = makeTemporaryFolder(QStringLiteral("bundle"));
        QJsonObject manifest { { QStringLiteral("CFBundleIdentifier"),
                                   QStringLiteral("app.divavozaz.connection") },
            { QStringLiteral("DivavOzazDevelopmentBaseURL"), baseAddress },
            { QStringLiteral("DivavOzazSignInDouble"), true } };
        if (cloudEnabled)
            manifest.insert(QStringLiteral("DivavOzazCloudEnabled"), true);
        if (staging) {
            manifest.insert(QStringLiteral("DivavOzazEnvironment"), QStringLiteral("staging"));
            manifest.insert(QStringLiteral("DivavOzazStagingBaseURL"), baseAddress);
        }
        writeFile(folder + QStringLiteral("/Info.json"), QJsonDocument(manifest).toJson());
        Bundle::setMain(Bundle(folder));
    }
    ~CloudManifest() { Bundle::resetMain(); }
};

// Starts the service double with its clock at the store fixture's morning; true once it listens.
inline bool startAtMorning(CloudServiceDouble& service)
{
    if (!service.start())
        return false;
    service.setClock(DeskStoreFixture::morning());
    return true;
}

// The service double in pages of two, started at the store fixture's morning, made the
// development service of a cloud build for the test's life.
class SmallPagesService : public ::testing::Test {
protected:
    static CloudServiceDouble::Options options()
    {
        CloudServiceDouble::Options options;
        options.changesPageSize = 2;
        options.snapshotPageSize = 2;
        return options;
    }

    void SetUp() override
    {
        ASSERT_TRUE(startAtMorning(service));
        manifest = std::make_unique<CloudManifest>(service.baseAddress());
    }

    CloudServiceDouble service { options() };
    std::unique_ptr<CloudManifest> manifest;
};

// One desktop: a store on its own data folder and settings, its connection with an in-memory
// session vault, signing in to the double as `subject`.
class Device {
public:
    explicit Device(QString subject)
        : subject(std::move(subject))
    {
    }

    void open()
    {
        auto connection = std::make_shared<DesktopConnectionEnvironment>();
        connection->vault = [this](const QString& service) {
            ++vaultsMade;
            vaultServices << service;
            return std::make_unique<MemorySessionVault>(vault);
        };
        connection->defaults = fixture.defaults.get();
        connection->signInProvider = [this](const QUrl&) -> std::unique_ptr<AppleIDAuthorizationProvider> {
            return std::make_unique<DevelopmentAppleIDProvider>(subject);
        };
        if (adjust)
            adjust(*connection);
        DeskStoreEnvironment environment = fixture.environment();
        environment.connection = connection;
        store = std::make_unique<DeskStore>(fixture.dataFile, false, std::function<Date()>(), environment);
        account = store->account();
    }

    // Configures and signs in; true once signed in.
    bool signIn()
    {
        if (!store)
            open();
        QCoro::waitFor(account->configure());
        QCoro::waitFor(account->startSignIn());
        return account->signedIn();
    }

    // Configures, signs in and links the planner to the account.
    void link()
    {
        ASSERT_TRUE(signIn()) << account->message().toStdString();
        QCoro::waitFor(account->importLocalPlanner());
        ASSERT_NE(account->replica(), nullptr) << account->message().toStdString();
    }

    // Lets a cycle the store started finish, then runs one more. The started cycle may be a whole
    // budget of snapshot pages, each written through before the next.
    void sync()
    {
        QCoreApplication::processEvents();
        EXPECT_TRUE(waitUntil([this] { return !account->synchronizing(); }, 120000));
        QCoro::waitFor(account->synchronize());
    }

    // Saves through the store as the window would.
    void edit(const std::function<void(DeskStore&, Planner&)>& change)
    {
        EXPECT_TRUE(store->mutate(QStringLiteral("mac_app"), SyncRecording::on, [&](Planner& planner) {
            change(*store, planner);
        })) << store->error().value_or(QString()).toStdString();
    }

    QUuid add(const QString& title, double secondsAhead = 3600)
    {
        QUuid id;
        edit([&](DeskStore& desk, Planner& planner) {
            desk.saveItem(planner, std::nullopt, title, QString(), fixture.now().addingSeconds(secondsAhead),
                fixture.now());
            id = planner.items.last().id;
        });
        return id;
    }

    // Gives the item a new time, `secondsAhead` from the store's now.
    void reschedule(const QUuid& id, double secondsAhead)
    {
        const PlanItem item = planner().items[planner().indexOfItem(id)];
        edit([&](DeskStore& desk, Planner& planner) {
            desk.saveItem(
                planner, id, item.title, item.note, fixture.now().addingSeconds(secondsAhead), fixture.now());
        });
    }

    const Planner& planner() const { return store->planner(); }
    const QList<DesktopBatch>& outbox() const { return store->planner().cloud->outbox; }

    QString subject;
    // Changes the connection's environment before the store is made.
    std::function<void(DesktopConnectionEnvironment&)> adjust;
    DeskStoreFixture fixture;
    std::shared_ptr<MemoryVaultState> vault = std::make_shared<MemoryVaultState>();
    int vaultsMade = 0;
    QStringList vaultServices;
    std::unique_ptr<DeskStore> store;
    DesktopConnection* account = nullptr;
};

}
