// The user's planner with a service address the user gives: local until one is given, then the
// browser sign-in and sync against that service, each address with a session of its own.
#include "ConnectionFixture.h"
#include "app/account/DesktopAccountView.h"
#include "app/account/DesktopConnection.h"
#include "app/account/DesktopGettingStarted.h"
#include "cloud/environment/AppleAccountButton.h"
#include "cloud/environment/ServiceAddress.h"
#include "cloud/environment/ServiceProbe.h"
#include "planner-core/PlannerError.h"
#include "testing/HostedService.h"
#include "testing/Screenshots.h"
#include "testing/TestCertificates.h"
#include "ui-kit/sheets/GettingStartedCard.h"
#include "ui-kit/widgets/PraneText.h"

#include <QDir>
#include <QLineEdit>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QPushButton>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTimer>

#include <map>

namespace prane::testing {
namespace {

    const QString password = QStringLiteral("correct horse battery staple");

    // The user's planner: cloud features and the browser sign-in on, the address the user's.
    class UserServiceManifest {
    public:
        UserServiceManifest()
        {
            const QString folder = makeTemporaryFolder(QStringLiteral("bundle"));
            const QJsonObject manifest { { QStringLiteral("CFBundleIdentifier"),
                                             QStringLiteral("app.divavozaz.hosted") },
                { QStringLiteral("CFBundleShortVersionString"), QStringLiteral("1.2.3") },
                { QStringLiteral("DivavOzazCloudEnabled"), true },
                { QStringLiteral("DivavOzazBrowserLogin"), true },
                { QStringLiteral("DivavOzazServiceAddressSetting"), true } };
            writeFile(folder + QStringLiteral("/Info.json"), QJsonDocument(manifest).toJson());
            Bundle::setMain(Bundle(folder));
        }
        ~UserServiceManifest() { Bundle::resetMain(); }
    };

    // A desk on the real clock whose keychain keeps one entry per service name, and whose browser
    // signs in at the authorize page as `name`.
    struct HostedDesk {
        // `interval`: the sync timer's period, when not the planner's.
        explicit HostedDesk(QString name, std::optional<std::chrono::milliseconds> interval = {})
            : device(name)
            , name(std::move(name))
        {
            browser.setProxy(QNetworkProxy::NoProxy);
            *device.fixture.wall = Date::now();
            device.adjust = [this, interval](DesktopConnectionEnvironment& environment) {
                environment.syncInterval = interval;
                environment.vault = [this](const QString& service) {
                    std::shared_ptr<MemoryVaultState>& state = entries[service];
                    if (!state)
                        state = std::make_shared<MemoryVaultState>();
                    return std::make_unique<MemorySessionVault>(state);
                };
                environment.openBrowser = [this](const QUrl& url) {
                    opened << url;
                    // Without a service to sign in at, the browser only opens.
                    if (!service)
                        return true;
                    QTimer::singleShot(0, device.account, [this, url] {
                        QString trail;
                        const QString callback = service->signInAsBrowser(url, this->name, password, &trail);
                        EXPECT_FALSE(callback.isEmpty()) << trail.toStdString();
                        // The browser follows the service's redirect to the planner's loopback
                        // listener, which answers on this thread: no desktop entry, no forwarding.
                        QNetworkReply* reply = browser.get(QNetworkRequest(QUrl(callback)));
                        QObject::connect(reply, &QNetworkReply::finished, reply, [this, reply] {
                            returned << reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
                            reply->deleteLater();
                        });
                    });
                    return true;
                };
            };
            device.open();
        }

        // Takes the address and signs in through the browser; true once signed in.
        bool signInAt(HostedService& at)
        {
            service = &at;
            if (!QCoro::waitFor(device.account->useServiceAddress(at.baseAddress())))
                return false;
            QCoro::waitFor(device.account->startSignIn());
            return device.account->signedIn();
        }

        void link(HostedService& at)
        {
            ASSERT_TRUE(signInAt(at)) << device.account->message().toStdString();
            QCoro::waitFor(device.account->importLocalPlanner());
            ASSERT_NE(device.account->replica(), nullptr) << device.account->message().toStdString();
        }

        QStringList titles() const
        {
            QStringList found;
            for (const PlanItem& item : device.planner().items)
                found << item.title;
            return found;
        }

        Device device;
        QString name;
        HostedService* service = nullptr;
        QList<QUrl> opened;
        QNetworkAccessManager browser;
        // The status of each page the loopback listener answered the browser with.
        QList<int> returned;
        std::map<QString, std::shared_ptr<MemoryVaultState>> entries;
    };

    TEST(ServiceAddressLocal, WithoutAnAddressThePlannerIsLocalAndSendsNothing)
    {
        UserServiceManifest manifest;
        // A service on loopback, which must hear nothing.
        CloudServiceDouble listening;
        ASSERT_TRUE(listening.start());
        HostedDesk desk(QStringLiteral("alice"));
        DesktopConnection* account = desk.device.account;

        QCoro::waitFor(account->configure());
        QCoro::waitFor(account->startSignIn());
        EXPECT_FALSE(account->isConfigured());
        EXPECT_FALSE(account->signedIn());
        EXPECT_EQ(account->message(), DesktopConnection::localModeSentence());

        // The sheet's field refuses an address before anything is sent, and says why under it.
        DesktopAccountView view(desk.device.store.get(), account);
        ASSERT_TRUE(view.addressBlock()->isVisibleTo(&view));
        EXPECT_EQ(view.addressField()->accessibleName(), QStringLiteral("服務位址"));
        const QString publicHTTP = QStringLiteral("http://planner.example.org/v1/");
        view.addressField()->setText(publicHTTP);
        view.findChild<AppleAccountButton*>()->click();
        ASSERT_TRUE(waitUntil([&] { return !account->addressProblem().isEmpty(); }));
        EXPECT_TRUE(view.addressProblem()->isVisibleTo(&view));
        EXPECT_EQ(view.addressProblem()->text(), ServiceAddress::check(publicHTTP).problem);
        EXPECT_TRUE(account->serviceAddress().isEmpty());
        EXPECT_FALSE(account->isConfigured());
        EXPECT_TRUE(desk.opened.isEmpty());
        expectScreenshotWritten(
            { QStringLiteral("account"), QStringLiteral("service-address-refused"), QSize(420, 760), [&] {
                 auto* shown = new DesktopAccountView(desk.device.store.get(), account);
                 shown->addressField()->setText(publicHTTP);
                 return shown;
             } });

        desk.device.add(QStringLiteral("只在這台電腦"));
        EXPECT_FALSE(desk.device.planner().cloud.has_value());
        EXPECT_TRUE(listening.requests().isEmpty());
        EXPECT_EQ(listening.connections(), 0);
    }

    // The getting-started page offers the address where it offers sign-in, as the account sheet
    // does: the card's action takes the field first, says a refused address under it, and goes on
    // to the account sheet with a good one.
    TEST(ServiceAddressLocal, TheGettingStartedCardOffersTheAddressBeforeSignIn)
    {
        UserServiceManifest manifest;
        // An address is kept only where the service answers: one service, under two names.
        HostedService service(HostedService::Options {});
        ASSERT_TRUE(service.start()) << service.log().toStdString();
        HostedDesk desk(QStringLiteral("alice"));
        DesktopConnection* account = desk.device.account;
        const QString home = service.baseAddress();
        ASSERT_TRUE(QCoro::waitFor(account->useServiceAddress(home)))
            << account->addressProblem().toStdString();
        int settingsOpened = 0;
        DesktopGettingStarted page(
            desk.device.store.get(), [] {}, [&] { ++settingsOpened; }, nullptr,
            desk.device.fixture.defaults.get());
        ASSERT_EQ(page.card(), DesktopGettingStarted::Card::welcome);
        auto* card = page.findChild<GettingStartedCard*>();
        ASSERT_NE(card, nullptr);
        auto* field = card->findChild<QLineEdit*>();
        ASSERT_NE(field, nullptr);
        EXPECT_EQ(field->accessibleName(), QStringLiteral("服務位址"));
        EXPECT_EQ(field->text(), home);

        const QString publicHTTP = QStringLiteral("http://planner.example.org/v1/");
        field->setText(publicHTTP);
        card->actionButton()->click();
        ASSERT_TRUE(waitUntil([&] { return !account->addressProblem().isEmpty(); }));
        const QString problem = ServiceAddress::check(publicHTTP).problem;
        EXPECT_TRUE(waitUntil([&] {
            const auto texts = card->findChildren<PraneText*>();
            return std::any_of(texts.begin(), texts.end(),
                [&](PraneText* text) { return text->text() == problem && text->isVisibleTo(card); });
        }));
        EXPECT_EQ(settingsOpened, 0);
        EXPECT_EQ(account->serviceAddress(), home);

        const QString work = QStringLiteral("http://localhost:%1/v1/").arg(service.port());
        field->setText(work);
        card->actionButton()->click();
        EXPECT_TRUE(waitUntil([&] { return settingsOpened == 1; }));
        EXPECT_EQ(account->serviceAddress(), work);
    }

    // "使用這個位址" asks the address first; a self-signed certificate is shown with its fingerprint and
    // can be trusted for that address, after which the planner talks to that service (its sign-in
    // starts over the pinned certificate); another certificate there is asked about again.
    TEST(ServiceAddressLocal, AnAddressIsKeptOnlyWhereTheServiceAnswersAndACertificateCanBeTrusted)
    {
        UserServiceManifest manifest;
        Certificates made;
        const std::optional<Certificates::Pair> first
            = made.selfSigned(QStringLiteral("home"), QStringLiteral("IP:127.0.0.1"));
        const std::optional<Certificates::Pair> second
            = made.selfSigned(QStringLiteral("replaced"), QStringLiteral("IP:127.0.0.1"));
        ASSERT_TRUE(first && second);
        std::unique_ptr<HostedService> service = Certificates::serviceOverTls(*first);
        ASSERT_NE(service, nullptr);
        const QString address = service->baseAddress();

        HostedDesk desk(QStringLiteral("alice"));
        DesktopConnection* account = desk.device.account;
        DesktopAccountView view(desk.device.store.get(), account);
        view.resize(390, 1000);
        view.show();

        // Nothing listens: refused with the sentence, and nothing kept.
        quint16 closedPort = 0;
        {
            QTcpServer closed;
            ASSERT_TRUE(closed.listen(QHostAddress::LocalHost, 0));
            closedPort = closed.serverPort();
        }
        EXPECT_FALSE(QCoro::waitFor(
            account->useServiceAddress(QStringLiteral("http://127.0.0.1:%1/v1/").arg(closedPort))));
        EXPECT_EQ(account->addressProblem(),
            QStringLiteral("127.0.0.1:%1 沒有服務在監聽：請確認埠號，以及 divavozaz-server 正在執行。")
                .arg(closedPort));
        EXPECT_TRUE(account->serviceAddress().isEmpty());

        EXPECT_FALSE(QCoro::waitFor(account->useServiceAddress(address)));
        EXPECT_TRUE(account->addressProblem().contains(QStringLiteral("它是自簽憑證")))
            << account->addressProblem().toStdString();
        ASSERT_TRUE(account->untrustedCertificate().has_value());
        EXPECT_TRUE(account->serviceAddress().isEmpty());
        QStringList shown;
        for (PraneText* text : view.findChildren<PraneText*>())
            if (text->isVisibleTo(&view))
                shown << text->text();
        EXPECT_TRUE(shown.join(u'\n').contains(ServiceProbe::fingerprintText(first->sha256())))
            << shown.join(u'|').toStdString();
        auto buttons = view.findChildren<QPushButton*>();
        const auto trust = std::find_if(buttons.begin(), buttons.end(),
            [](QPushButton* button) { return button->text() == QStringLiteral("信任這個憑證"); });
        ASSERT_NE(trust, buttons.end());
        EXPECT_TRUE((*trust)->isVisibleTo(&view));
        QDir().mkpath(screenshotFolder());
        EXPECT_TRUE(
            view.grab().save(screenshotFolder() + QStringLiteral("/account-untrusted-certificate.png")));

        (*trust)->click();
        ASSERT_TRUE(waitUntil([&] { return account->serviceAddress() == address; }, 60000))
            << account->addressProblem().toStdString();
        EXPECT_TRUE(account->addressProblem().isEmpty());
        EXPECT_FALSE((*trust)->isVisibleTo(&view));
        // The sign-in starts over the certificate trusted: the service answered the start.
        QCoro::connect(account->startSignIn(), account, [] {});
        ASSERT_TRUE(waitUntil([&] { return !desk.opened.isEmpty(); }, 60000))
            << account->message().toStdString();
        EXPECT_EQ(desk.opened.constFirst().host(), QStringLiteral("127.0.0.1"));
        account->cancelSignIn();
        ASSERT_TRUE(waitUntil([&] { return !account->busy(); }, 60000));

        // The host replaces its certificate: the planner asks again rather than trusting it.
        service.reset();
        service = Certificates::serviceOverTls(*second);
        ASSERT_NE(service, nullptr);
        EXPECT_FALSE(QCoro::waitFor(account->useServiceAddress(service->baseAddress())));
        ASSERT_TRUE(account->untrustedCertificate().has_value());
        EXPECT_EQ(account->untrustedCertificate()->sha256, second->sha256());
    }

    class ServiceAddressOnEveryBackend : public ::testing::TestWithParam<HostedService::Engine> {
    protected:
        std::unique_ptr<HostedService> startService(const QStringList& arguments = {})
        {
            QString reason;
            if (!HostedService::available(GetParam(), &reason))
                return nullptr;
            auto service = std::make_unique<HostedService>(HostedService::Options { GetParam(), {}, arguments });
            if (!service->start())
                ADD_FAILURE() << service->log().toStdString();
            return service;
        }

        UserServiceManifest manifest;
    };

    INSTANTIATE_TEST_SUITE_P(Engines, ServiceAddressOnEveryBackend,
        ::testing::Values(HostedService::Engine::sqlite, HostedService::Engine::postgresql),
        [](const auto& info) { return std::string(HostedService::engineName(info.param)); });

    TEST_P(ServiceAddressOnEveryBackend, TwoDesksOfOneUserSyncThroughTheAddressGiven)
    {
        const std::unique_ptr<HostedService> service = startService();
        if (!service)
            GTEST_SKIP() << "the engine is not available here";
        service->addUser(QStringLiteral("alice"), password);

        HostedDesk first(QStringLiteral("alice"));
        ASSERT_NO_FATAL_FAILURE(first.link(*service));
        // The browser was sent to the service's own page, not the build's, and came back to the
        // planner's own page.
        ASSERT_EQ(first.opened.size(), 1);
        EXPECT_TRUE(waitUntil([&] { return first.returned == QList<int> { 200 }; })) << first.returned.size();
        EXPECT_EQ(first.opened.constFirst().port(), service->port());
        EXPECT_EQ(first.opened.constFirst().path(), QStringLiteral("/auth/authorize"));
        // The session is kept in the address's own entry.
        ASSERT_EQ(first.entries.size(), 1u);
        EXPECT_TRUE(first.entries.begin()->first.endsWith(
            QStringLiteral(".service-") + ServiceAddress::key(service->baseAddress())));
        EXPECT_TRUE(first.entries.begin()->second->record.has_value());

        const QUuid id = first.device.add(QStringLiteral("繳電費"));
        first.device.sync();
        EXPECT_EQ(first.device.store->cloudStatus(), synced) << first.device.account->message().toStdString();

        HostedDesk second(QStringLiteral("alice"));
        ASSERT_NO_FATAL_FAILURE(second.link(*service));
        second.device.sync();
        EXPECT_EQ(second.titles(), QStringList { QStringLiteral("繳電費") });
        EXPECT_NE(
            second.device.account->installationIdentifier(), first.device.account->installationIdentifier());

        const PlanItem item = second.device.planner().items.constFirst();
        second.device.edit([&](DeskStore& desk, Planner& planner) {
            desk.saveItem(planner, item.id, QStringLiteral("繳電費與水費"), item.note, item.scheduledAt,
                second.device.fixture.now());
        });
        second.device.sync();
        first.device.sync();
        EXPECT_EQ(first.titles(), QStringList { QStringLiteral("繳電費與水費") });
        EXPECT_EQ(first.device.planner().items.constFirst().id, id);

        // The service stops: one line names it and since when, and the change waits.
        ASSERT_EQ(service->stop(), 0);
        first.device.add(QStringLiteral("停機時記下"));
        first.device.sync();
        const QString line = first.device.account->message();
        static const QRegularExpression outage(
            QStringLiteral("\\A自 \\d\\d:\\d\\d 起連不到 127\\.0\\.0\\.1 "
                           "的同步服務；變更都保留在這台電腦，恢復連線後會自動送出。"));
        EXPECT_TRUE(outage.match(line).hasMatch()) << line.toStdString();
        // With what the address check would say there.
        EXPECT_TRUE(line.endsWith(
            QStringLiteral("127.0.0.1:%1 沒有服務在監聽：請確認埠號，以及 divavozaz-server 正在執行。")
                .arg(service->port())))
            << line.toStdString();
        ASSERT_TRUE(first.device.planner().cloud.has_value());
        EXPECT_EQ(first.device.planner().cloud->outbox.size(), 1);
    }

    // With both timers an hour away, what one desk saves reaches the other through the service's
    // word that the account changed, both ways.
    TEST_P(ServiceAddressOnEveryBackend, ASaveOnOneDeskShowsOnTheOtherWithoutWaitingForTheTimer)
    {
        const std::unique_ptr<HostedService> service = startService();
        if (!service)
            GTEST_SKIP() << "the engine is not available here";
        service->addUser(QStringLiteral("alice"), password);
        const std::chrono::hours hour(1);
        HostedDesk first(QStringLiteral("alice"), hour);
        ASSERT_NO_FATAL_FAILURE(first.link(*service));
        HostedDesk second(QStringLiteral("alice"), hour);
        ASSERT_NO_FATAL_FAILURE(second.link(*service));

        first.device.add(QStringLiteral("買牛奶"));
        EXPECT_TRUE(waitUntil([&] { return second.titles() == QStringList { QStringLiteral("買牛奶") }; }, 120000))
            << second.titles().join(u',').toStdString();
        EXPECT_TRUE(waitUntil([&] { return first.device.store->cloudStatus() == synced; }, 120000))
            << first.device.store->cloudStatus().toStdString();

        const PlanItem item = second.device.planner().items.constFirst();
        second.device.edit([&](DeskStore& desk, Planner& planner) {
            desk.saveItem(planner, item.id, QStringLiteral("買牛奶與蛋"), QStringLiteral("全聯"), item.scheduledAt,
                second.device.fixture.now());
        });
        EXPECT_TRUE(waitUntil(
            [&] {
                return first.titles() == QStringList { QStringLiteral("買牛奶與蛋") }
                    && first.device.planner().items.constFirst().note == QStringLiteral("全聯");
            },
            120000))
            << first.titles().join(u',').toStdString();
        EXPECT_TRUE(service->requests().contains(QStringLiteral("GET /v1/sync/wait")));
    }

    // While the service says nothing moved, a tick with nothing to send pulls nothing; once the
    // service is gone, the tick runs the whole cycle again and says so.
    TEST_P(ServiceAddressOnEveryBackend, AQuietChannelSparesTheTicksPullUntilTheServiceGoes)
    {
        // Waits that end often, so that the log shows them.
        const std::unique_ptr<HostedService> service
            = startService({ QStringLiteral("--change-wait"), QStringLiteral("0.3") });
        if (!service)
            GTEST_SKIP() << "the engine is not available here";
        service->addUser(QStringLiteral("alice"), password);
        HostedDesk desk(QStringLiteral("alice"), std::chrono::milliseconds(100));
        ASSERT_NO_FATAL_FAILURE(desk.link(*service));
        const auto count = [&](const QString& request) { return service->requests().count(request); };
        // The channel is open once a wait has been answered; then ticks come and go.
        ASSERT_TRUE(waitUntil([&] { return count(QStringLiteral("GET /v1/sync/wait")) >= 1; }, 120000));
        service->clearRequests();
        ASSERT_TRUE(waitUntil([&] { return count(QStringLiteral("GET /v1/collaboration")) >= 5; }, 120000))
            << service->requests().join(u' ').toStdString();
        const QStringList quiet = service->requests();
        EXPECT_EQ(quiet.count(QStringLiteral("GET /v1/sync/changes")), 0) << quiet.join(u' ').toStdString();
        EXPECT_EQ(quiet.count(QStringLiteral("POST /v1/devices/current/sync-ack")), 0);
        EXPECT_EQ(desk.device.store->cloudStatus(), synced);

        ASSERT_EQ(service->stop(), 0);
        EXPECT_TRUE(waitUntil(
            [&] { return desk.device.account->message().contains(QStringLiteral("起連不到")); }, 120000))
            << desk.device.account->message().toStdString();
    }

    TEST_P(ServiceAddressOnEveryBackend, ANewAddressSignsOutKeepsTheItemsAndNeverMixesSessions)
    {
        const std::unique_ptr<HostedService> home = startService();
        if (!home)
            GTEST_SKIP() << "the engine is not available here";
        const std::unique_ptr<HostedService> work = startService();
        ASSERT_NE(work, nullptr);
        home->addUser(QStringLiteral("alice"), password);
        work->addUser(QStringLiteral("alice"), password);

        HostedDesk desk(QStringLiteral("alice"));
        ASSERT_NO_FATAL_FAILURE(desk.link(*home));
        desk.device.add(QStringLiteral("買牛奶"));
        desk.device.sync();
        ASSERT_EQ(desk.device.store->cloudStatus(), synced);
        const QString homeEntry = desk.entries.begin()->first;
        const QString homeInstallation = desk.device.account->installationIdentifier();

        home->clearRequests();
        EXPECT_TRUE(QCoro::waitFor(desk.device.account->useServiceAddress(work->baseAddress())));
        EXPECT_TRUE(home->requests().contains(QStringLiteral("DELETE /v1/sessions/current")))
            << home->requests().join(u' ').toStdString();
        EXPECT_FALSE(desk.device.account->signedIn());
        EXPECT_EQ(desk.device.account->replica(), nullptr);
        EXPECT_EQ(desk.titles(), QStringList { QStringLiteral("買牛奶") });
        EXPECT_FALSE(desk.entries.at(homeEntry)->record.has_value());
        EXPECT_NE(desk.device.account->installationIdentifier(), homeInstallation);

        // Another service's account is another account: the linked planner is not mixed into it.
        work->clearRequests();
        ASSERT_TRUE(desk.signInAt(*work)) << desk.device.account->message().toStdString();
        ASSERT_EQ(desk.entries.size(), 2u);
        for (const auto& [entry, state] : desk.entries)
            EXPECT_EQ(state->record.has_value(), entry != homeEntry) << entry.toStdString();
        desk.device.sync();
        EXPECT_EQ(desk.device.account->replica(), nullptr);
        EXPECT_EQ(desk.device.account->message(),
            DesktopConnection::sentenceFor(
                std::make_exception_ptr(DesktopSyncError(DesktopSyncError::identity))));
        for (const QString& request : work->requests())
            EXPECT_FALSE(request.contains(QStringLiteral("operations/batch"))) << request.toStdString();
        EXPECT_EQ(desk.titles(), QStringList { QStringLiteral("買牛奶") });
    }

}
}
