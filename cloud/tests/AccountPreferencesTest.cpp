// The synced preferences: payload checks, the state file, recording and sync against the service
// double with the real account client.
#include "cloud/preferences/AccountPreferences.h"
#include "cloud/preferences/PreferenceSyncStatus.h"
#include "ui-kit/widgets/PraneButton.h"

#include <QPushButton>

#include "account/AccountClientError.h"
#include "cloud/tests/SignedInClient.h"
#include "platform/UserDefaults.h"
#include "testing/TestEnvironment.h"
#include "ui-kit/quick/QuickArrangements.h"
#include "ui-kit/style/PersonalAppearance.h"
#include "ui-kit/style/PreferencesNotification.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTimer>

#include <sys/stat.h>

#include <gtest/gtest.h>

namespace prane {
namespace {

    using testing::Fault;
    using Payload = AccountPreferencePayload;
    using State = AccountPreferences::State;

    // Runs `call` and answers with the case of the AccountClientError it throws, or nothing when
    // it returns normally. Other exception types pass through and fail the test, so comparing the
    // result with a case checks both that an error came and which one.
    template <typename Call> std::optional<AccountClientError::Case> accountFailure(Call&& call)
    {
        try {
            call();
        } catch (const AccountClientError& error) {
            return error.errorCase();
        }
        return std::nullopt;
    }

    // The one category is fixed, so payloads made here differ only in their colours.
    Payload payload(const QString& accent, const QString& background = QStringLiteral("F6F3EB"))
    {
        return { { QuickCategory::make(QStringLiteral("常用"), { QStringLiteral("吃飯") }) }, accent,
            background };
    }

    TEST(AccountPreferencePayload, ColoursAreSixHexDigitsAndKeepTheirCase)
    {
        struct Case {
            const char* accent;
            const char* background;
            bool valid;
        };
        // Each refused row spoils one colour in one way: a leading #, five digits, a letter past
        // F, a trailing space, an empty string. The other colour stays valid, so the refusal can
        // only come from the spoilt one.
        const Case cases[] = {
            { "D1E5A5", "F6F3EB", true },
            { "d1e5a5", "f6f3eb", true },
            { "#D1E5A5", "F6F3EB", false },
            { "D1E5A", "F6F3EB", false },
            { "D1E5G5", "F6F3EB", false },
            { "D1E5A5 ", "F6F3EB", false },
            { "D1E5A5", "F6F3E", false },
            { "", "F6F3EB", false },
        };
        for (const Case& row : cases) {
            const Payload input
                = payload(QString::fromLatin1(row.accent), QString::fromLatin1(row.background));
            if (row.valid) {
                const Payload checked = Payload::validate(input);
                EXPECT_EQ(checked.accent, input.accent);
                EXPECT_EQ(checked.background, input.background);
            } else {
                EXPECT_EQ(
                    accountFailure([&] { Payload::validate(input); }), AccountClientError::invalidResponse)
                    << row.accent << " " << row.background;
            }
        }
        // Comparison does not fold case either: the same colour in other letters is a different
        // payload.
        EXPECT_NE(payload(QStringLiteral("d1e5a5")), payload(QStringLiteral("D1E5A5")));

        Payload tooMany = payload(QStringLiteral("D1E5A5"));
        // The helper already supplies one category, so twelve more make thirteen. The refusal is a
        // QuickContentError here, not the AccountClientError that a bad colour gives.
        for (int index = 0; index < 12; ++index)
            tooMany.categories.append(QuickCategory::make(QStringLiteral("類別%1").arg(index)));
        EXPECT_THROW(Payload::validate(tooMany), QuickContentError);
    }

    TEST(AccountPreferencePayload, StateCodingLeavesAbsentMembersOutAndNeedsItsKeys)
    {
        State state;
        EXPECT_EQ(state.toJSON().toJson(), QByteArray(R"({"version":"0"})"));
        state.confirmed = payload(QStringLiteral("D1E5A5"));
        // The pending write is held as plain JSON, so even an accent that is a number survives the
        // round trip without being checked as a payload.
        state.pending = AccountJSON::Object { { QStringLiteral("operation_id"), QStringLiteral("X") },
            { QStringLiteral("payload"), AccountJSON::Object { { QStringLiteral("accent"), 5 } } } };
        EXPECT_EQ(State::fromJSON(AccountJSON::parse(state.toJSON().toJson())), state);

        // Unknown keys are ignored, missing optional ones read as absent.
        const State read
            = State::fromJSON(AccountJSON::parse(R"({"version":"7","extra":true,"queued":null})"));
        EXPECT_EQ(read.version, QStringLiteral("7"));
        EXPECT_FALSE(read.confirmed || read.pending || read.queued);

        // The version is the one key a state cannot do without, and it must be text: the number 3
        // fails just as a missing key does.
        EXPECT_THROW(State::fromJSON(AccountJSON::parse(R"({"confirmed":null})")), JSONDecodingError);
        EXPECT_THROW(State::fromJSON(AccountJSON::parse(R"({"version":3})")), JSONDecodingError);
        // A payload has no optional colour: without its background it does not decode.
        EXPECT_THROW(Payload::fromJSON(AccountJSON::parse(R"({"categories":[],"accent":"D1E5A5"})")),
            JSONDecodingError);
    }

    // Gives each test a service double, a signed-in client and local settings in a temporary
    // folder. Stores made in one test share all of these, so a second store finds the state file,
    // owner key and settings that the first one left, as after a restart of the application.
    class AccountPreferencesTest : public ::testing::Test {
    protected:
        void SetUp() override
        {
            ASSERT_TRUE(service.start());
            folder = testing::makeTemporaryFolder(QStringLiteral("preferences"));
            // The folder's name goes into the name of the defaults, which ties the two together
            // and keeps the owner key and colours of one folder apart from those of another.
            defaults = std::make_unique<UserDefaults>(
                QStringLiteral("test.preferences.") + QFileInfo(folder).fileName());
            quick = std::make_unique<QuickArrangements>(folder + QStringLiteral("/quick-arrangements.json"));
            appearance = std::make_unique<PersonalAppearance>(*defaults);
            client = testing::signedInClient(service, subject);
            // What signing in sent is dropped, so the tests count only the requests that follow.
            service.clearRequests();
        }

        // The objects are lent as raw pointers, so a store must be gone before the fixture is. The
        // tests keep their stores in local variables, which end first.
        AccountPreferences::LocalSettings settings()
        {
            return { quick.get(), appearance.get(), defaults.get(), &LocalNotificationCenter::defaultCenter(),
                folder + QStringLiteral("/account-preferences") };
        }

        std::unique_ptr<AccountPreferences> makeStore()
        {
            return std::make_unique<AccountPreferences>(client.get(), settings());
        }

        // Nothing when no account has claimed the local settings yet, which a first sync treats
        // differently from a key of another account.
        std::optional<QString> owner() const
        {
            return defaults->stringValue(QLatin1String(AccountPreferences::ownerKey));
        }

        // Needs a store that has a path, so an opened one whose file could be read; the path is
        // dereferenced without a check.
        QByteArray stateFile(const AccountPreferences& store) const
        {
            return testing::readFile(*store.file());
        }

        // Covers the requests since the log was last cleared, including those of
        // writeFromAnotherDevice, which go to the same service.
        QList<QByteArray> putBodies() const
        {
            QList<QByteArray> bodies;
            for (const auto& request : service.requests())
                if (request.method == "PUT")
                    bodies.append(request.body);
            return bodies;
        }

        // Another device of the same account writes `accent`.
        void writeFromAnotherDevice(const QString& accent)
        {
            // A second client for the same subject. Its GET and PUT land in the same request log,
            // so a test that counts requests clears the log after this call.
            auto other = testing::signedInClient(service, subject);
            // Reading the current version, then writing over it.
            const AccountJSON current
                = testing::await(other->authorizedSend(QStringLiteral("GET"), QStringLiteral("preferences")));
            // Only the accent changes, and the version just read goes along as the base, so the
            // write is accepted and moves the account on by one: after a first sync at version 1,
            // the account then stands at 2.
            Payload changed = Payload::fromJSON(current[QStringLiteral("payload")]);
            changed.accent = accent;
            testing::await(other->authorizedSend(QStringLiteral("PUT"), QStringLiteral("preferences"),
                AccountJSON::Object {
                    { QStringLiteral("operation_id"), UuidText::upper(QUuid::createUuid()) },
                    { QStringLiteral("base_version"), current[QStringLiteral("version")] },
                    { QStringLiteral("payload"), changed.toJSON() } }));
        }

        // A local edit that posts no notification, for cases that record it themselves.
        void setAccentQuietly(const QString& accent)
        {
            // Without this the store would hear of the edit and record it after its own delay, on
            // top of the test's explicit call. The flag is lowered again at once so that later
            // edits are announced as usual.
            appearance->setSuppressNotification(true);
            appearance->setAccent(accent);
            appearance->setSuppressNotification(false);
        }

        static bool privateToOwner(const QString& path)
        {
            // The mask covers the group's and others' bits: mode 0600 passes, while 0640 leaves
            // 040 and fails. A path that does not exist counts as not private.
            struct stat status { };
            return ::stat(QFile::encodeName(path).constData(), &status) == 0 && (status.st_mode & 077) == 0;
        }

        const QString subject = QStringLiteral("preferences-subject");
        // Members are destroyed in reverse order, so the client goes before the service it talks
        // to, and the appearance before the defaults it was built on. Keep that order when adding
        // members.
        testing::CloudServiceDouble service;
        QString folder;
        std::unique_ptr<UserDefaults> defaults;
        std::unique_ptr<QuickArrangements> quick;
        std::unique_ptr<PersonalAppearance> appearance;
        std::unique_ptr<AccountClient> client;
    };

    TEST_F(AccountPreferencesTest, OpeningBindsOneIdentityAndSavingWritesOnlyChanges)
    {
        auto store = makeStore();
        store->open();
        ASSERT_TRUE(store->file());
        EXPECT_EQ(store->key().size(), 64);
        // Only the folder exists until the first save; it is private.
        EXPECT_FALSE(QFileInfo::exists(*store->file()));
        EXPECT_TRUE(privateToOwner(folder + QStringLiteral("/account-preferences")));
        // Opening again under the same identity is allowed and changes nothing; the refusal
        // further down comes from the identity, not from the second call.
        store->open();

        State state;
        state.version = QStringLiteral("3");
        store->save(state);
        EXPECT_TRUE(privateToOwner(*store->file()));
        EXPECT_EQ(stateFile(*store), QByteArray(R"({"version":"3"})"));

        // An equal record is not written while the file exists, and written again once it is gone.
        testing::writeFile(*store->file(), "marker");
        store->save(state);
        EXPECT_EQ(stateFile(*store), QByteArray("marker"));
        QFile::remove(*store->file());
        store->save(state);
        EXPECT_EQ(stateFile(*store), QByteArray(R"({"version":"3"})"));

        // A new data generation is another identity.
        service.bumpDataGeneration(subject);
        // The client takes up the new generation with this call. The store still holds the key it
        // was opened with, so the next open is refused and the old key stays in place.
        testing::await(client->fetchMe());
        const QString key = store->key();
        EXPECT_EQ(accountFailure([&] { store->open(); }), AccountClientError::wrongAccount);
        EXPECT_EQ(store->key(), key);

        // Saving needs an identity to save under, and a store that was never opened has none.
        auto unopened = makeStore();
        EXPECT_EQ(accountFailure([&] { unopened->save(state); }), AccountClientError::invalidResponse);
    }

    TEST_F(AccountPreferencesTest, ABrokenStateFileIsNeverRewritten)
    {
        struct Case {
            const char* name;
            QByteArray content;
        };
        const Case cases[] = {
            { "not JSON", "{" },
            { "no version", R"({"confirmed":null})" },
            { "bad confirmed colour",
                R"({"version":"1","confirmed":{"categories":[],"accent":"#D1E5A5","background":"F6F3EB"}})" },
        };
        for (const Case& row : cases) {
            // The probe is there only to learn the path. Opening writes no file, so the spoilt
            // content below is the first thing `store` reads. The path is copied out because a
            // broken store no longer gives one.
            auto probe = makeStore();
            probe->open();
            const QString path = *probe->file();
            testing::writeFile(path, row.content);

            auto store = makeStore();
            // No open() before this: sync opens the store by itself, and so meets the spoilt file.
            testing::await(store->sync());
            EXPECT_TRUE(store->isBroken()) << row.name;
            EXPECT_EQ(store->status(), QStringLiteral("同步檔案無法讀取，已保留原檔。")) << row.name;
            EXPECT_FALSE(store->file()) << row.name;
            EXPECT_EQ(accountFailure([&] { store->save(State()); }), AccountClientError::invalidResponse);

            // Later syncs return silently; local changes are not recorded.
            setAccentQuietly(QStringLiteral("345F79"));
            testing::await(store->recordLocalChange());
            testing::await(store->sync());
            EXPECT_EQ(testing::readFile(path), row.content) << row.name;
            // The log is not cleared between rows, so this also holds for the rows before: a
            // broken store does not even send the GET.
            EXPECT_TRUE(service.requests().isEmpty()) << row.name;
            // The next probe opens the same path, and a spoilt file left there would make it
            // broken and leave it without a path.
            QFile::remove(path);
        }

        // An invalid payload inside the pending write does not break the store.
        auto probe = makeStore();
        probe->open();
        // The accent "?" is no colour, but it sits inside the pending JSON, which is not checked
        // on opening. The same fault in `confirmed` breaks the store, as the last row above shows.
        testing::writeFile(*probe->file(), R"({"version":"0","pending":{"payload":{"accent":"?"}}})");
        auto store = makeStore();
        store->open();
        EXPECT_FALSE(store->isBroken());
        EXPECT_TRUE(store->state().pending);
    }

    TEST_F(AccountPreferencesTest, FirstUploadWithoutOwnerSendsTheLocalSettings)
    {
        // No owner key is set, so the settings found here count as this account's own and are
        // sent, rather than being replaced by the defaults.
        appearance->setAccent(QStringLiteral("345F79"));
        auto store = makeStore();
        testing::await(store->sync());

        EXPECT_EQ(testing::requestLines(service), (QStringList { "GET preferences", "PUT preferences" }));
        const AccountJSON write = AccountJSON::parse(putBodies().value(0));
        // The account has no copy yet, so the write is based on "0", the version of a fresh state.
        // The accepted write makes it "1", as checked below.
        EXPECT_EQ(write[QStringLiteral("base_version")], AccountJSON(QStringLiteral("0")));
        const QString operation = write[QStringLiteral("operation_id")].stringValue().value_or(QString());
        EXPECT_TRUE(UuidText::isValid(operation) && operation == operation.toUpper())
            << operation.toStdString();
        EXPECT_EQ(Payload::fromJSON(write[QStringLiteral("payload")]).accent, QStringLiteral("345F79"));

        // The sync claims the local settings by storing its own key as the owner, which later
        // decides whether local changes may be recorded for this account.
        EXPECT_EQ(owner(), store->key());
        EXPECT_EQ(store->status(), QStringLiteral("快速內容與配色已同步至帳號。"));
        EXPECT_EQ(store->state().version, QStringLiteral("1"));
        ASSERT_TRUE(store->state().confirmed);
        EXPECT_EQ(store->state().confirmed->accent, QStringLiteral("345F79"));
        EXPECT_FALSE(store->state().pending);
        EXPECT_FALSE(store->isBusy());

        // A sync that brings nothing new sends one GET and writes nothing.
        service.clearRequests();
        const QByteArray before = stateFile(*store);
        testing::await(store->sync());
        EXPECT_EQ(testing::requestLines(service), QStringList { "GET preferences" });
        EXPECT_EQ(stateFile(*store), before);
    }

    TEST_F(AccountPreferencesTest, FirstUploadUnderAnotherOwnerStartsFromTheSyncedDefaults)
    {
        // The settings belong to someone else's account, so neither the accent nor the category
        // below may reach this one.
        defaults->setValue(QLatin1String(AccountPreferences::ownerKey), QStringLiteral("another-account"));
        appearance->setAccent(QStringLiteral("345F79"));
        quick->save({ QuickCategory::make(QStringLiteral("私人"), { QStringLiteral("看醫生") }) },
            QuickArrangements::Notify::none);
        auto store = makeStore();
        testing::await(store->sync());

        // The local settings are reset as well, not just the upload: 345F79 gives way to D1E5A5,
        // and the other account's category is gone from this device.
        EXPECT_EQ(appearance->accent(), QStringLiteral("D1E5A5"));
        EXPECT_EQ(appearance->background(), QStringLiteral("F6F3EB"));
        EXPECT_EQ(quick->categories(), QuickArrangements::defaults());
        const Payload sent
            = Payload::fromJSON(AccountJSON::parse(putBodies().value(0))[QStringLiteral("payload")]);
        EXPECT_EQ(sent, AccountPreferences::syncedDefaults());
        EXPECT_EQ(owner(), store->key());
    }

    TEST_F(AccountPreferencesTest, AnAccountCopyIsAppliedWithoutAWriteOrANotification)
    {
        {
            // This store only puts a first copy on the account, which the other device then
            // changes. It ends with the block, so it cannot react to the edits that follow.
            auto first = makeStore();
            testing::await(first->sync());
        }
        writeFromAnotherDevice(QStringLiteral("88505D"));
        defaults->removeObject(QLatin1String(AccountPreferences::ownerKey));
        appearance->setAccent(QStringLiteral("345F79"));
        service.clearRequests();
        // A fresh device (no state file) without an owner key.
        QDir(folder + QStringLiteral("/account-preferences")).removeRecursively();

        int notifications = 0;
        // Declared after the counter, so it is destroyed first and takes the connection with it
        // before the counter goes.
        QObject context;
        QObject::connect(&LocalNotificationCenter::defaultCenter(), &LocalNotificationCenter::posted,
            &context, [&](const QString&) { ++notifications; });
        auto store = makeStore();
        testing::await(store->sync());
        EXPECT_EQ(testing::requestLines(service), QStringList { "GET preferences" });
        // Local settings without an owner are sent only when the account has no copy. Here it has
        // one, so 88505D replaces 345F79, and the single GET above shows that nothing was sent
        // back.
        EXPECT_EQ(appearance->accent(), QStringLiteral("88505D"));
        EXPECT_EQ(owner(), store->key());
        // An announced change would look like a local edit and be recorded for upload again, so
        // applying the account's copy must stay silent.
        EXPECT_EQ(notifications, 0);
        EXPECT_EQ(store->status(), QStringLiteral("快速內容與配色已同步至帳號。"));
    }

    TEST_F(AccountPreferencesTest, AFailedWriteIsResentWithTheSameOperation)
    {
        auto store = makeStore();
        testing::await(store->sync());
        // The store is not told of this edit. The sync compares the settings with the confirmed
        // copy, finds the difference and makes the pending write itself.
        setAccentQuietly(QStringLiteral("655182"));
        // The fault meets only the PUT, so the sync gets past its GET and fails at the write. It
        // is used up there, and the second sync goes through.
        service.addFault(testing::serviceFault(Fault::Kind::reply, "PUT", "^preferences$", 503));
        service.clearRequests();
        testing::await(store->sync());
        EXPECT_EQ(store->status(), QStringLiteral("偏好設定暫時無法同步；本機內容與待傳操作已保留。"));
        ASSERT_TRUE(store->state().pending);
        // Copied now, because a successful sync clears the pending write.
        const AccountJSON pending = *store->state().pending;

        testing::await(store->sync());
        const QList<QByteArray> bodies = putBodies();
        ASSERT_EQ(bodies.size(), 2);
        // The whole body is compared, operation ID included: the second attempt must be the same
        // operation sent again, not a new one with the same content.
        EXPECT_EQ(AccountJSON::parse(bodies[0]), pending);
        EXPECT_EQ(AccountJSON::parse(bodies[1]), pending);
        EXPECT_EQ(store->status(), QStringLiteral("快速內容與配色已同步至帳號。"));
        EXPECT_FALSE(store->state().pending);
        EXPECT_EQ(store->state().confirmed->accent, QStringLiteral("655182"));
    }

    TEST_F(AccountPreferencesTest, AConflictWaitsForTheUsersChoice)
    {
        auto store = makeStore();
        testing::await(store->sync());
        // The first sync left the store at version 1, and this write takes the account to 2. The
        // local change recorded next is still based on 1, which is what makes the conflict.
        writeFromAnotherDevice(QStringLiteral("88505D"));
        setAccentQuietly(QStringLiteral("655182"));
        testing::await(store->recordLocalChange());

        EXPECT_TRUE(store->conflict());
        EXPECT_EQ(
            store->status(), QStringLiteral("另一台裝置也改了設定，本機內容已保留。請選擇使用哪一份。"));
        EXPECT_FALSE(store->isBusy());
        // Kept to show that the next edit leaves the write in conflict untouched and goes into the
        // queue beside it.
        const AccountJSON pending = *store->state().pending;

        // Nothing is sent while the conflict is open; changes are still recorded.
        service.clearRequests();
        setAccentQuietly(QStringLiteral("8B5336"));
        testing::await(store->recordLocalChange());
        testing::await(store->sync());
        EXPECT_TRUE(service.requests().isEmpty());
        EXPECT_EQ(*store->state().pending, pending);
        EXPECT_TRUE(store->state().queued);

        // A failed read leaves both copies and the conflict.
        service.addFault(testing::serviceFault(Fault::Kind::reply, "GET", "^preferences$", 500));
        // Taking the account's copy needs a fresh GET, which fails here. The local settings are
        // replaced only after a successful read, so the accent is still the latest edit.
        testing::await(store->resolve(false));
        EXPECT_EQ(store->status(), QStringLiteral("無法取得最新設定，兩份內容都未覆寫。"));
        EXPECT_TRUE(store->conflict());
        EXPECT_EQ(appearance->accent(), QStringLiteral("8B5336"));

        // Keeping this device's copy re-bases it on the account's version; the next sync sends it.
        testing::await(store->resolve(true));
        EXPECT_FALSE(store->conflict());
        EXPECT_EQ(store->status(), QStringLiteral("已保留本機版本，等待同步。"));
        // The base moves from 1 to 2, the version written by the other device, so the service
        // accepts the write that it would have refused before.
        EXPECT_EQ(
            (*store->state().pending)[QStringLiteral("base_version")], AccountJSON(QStringLiteral("2")));
        testing::await(store->sync());
        EXPECT_EQ(store->status(), QStringLiteral("快速內容與配色已同步至帳號。"));
        // The queued edit 8B5336 wins over 655182, the one first caught in the conflict: keeping
        // this device's copy means its latest settings.
        EXPECT_EQ(store->state().confirmed->accent, QStringLiteral("8B5336"));

        // Taking the account's copy replaces the local settings.
        writeFromAnotherDevice(QStringLiteral("A6C8B3"));
        // The sync above took the account to version 3 and the other device to 4, so a local
        // change based on 3 is in conflict once more.
        setAccentQuietly(QStringLiteral("345F79"));
        testing::await(store->recordLocalChange());
        ASSERT_TRUE(store->conflict());
        testing::await(store->resolve(false));
        EXPECT_FALSE(store->conflict());
        EXPECT_EQ(store->status(), QStringLiteral("已使用帳號上的設定。"));
        EXPECT_EQ(appearance->accent(), QStringLiteral("A6C8B3"));
        EXPECT_FALSE(store->state().pending);
    }

    // The status view's buttons: sync alone, or the two choices while a conflict is open; each
    // press runs its own operations.
    TEST_F(AccountPreferencesTest, StatusViewButtonsFollowTheConflictAndRunTheirOperations)
    {
        auto store = makeStore();
        PreferenceSyncStatus view(store.get());
        // isHidden reads each button's own flag. The view itself is never shown, so isVisible
        // would be false for all three and prove nothing.
        const auto showsConflict = [&](bool conflict) {
            EXPECT_EQ(view.keepLocalButton()->isHidden(), !conflict);
            EXPECT_EQ(view.useAccountButton()->isHidden(), !conflict);
            EXPECT_EQ(view.syncButton()->isHidden(), conflict);
        };
        const QString synced = QStringLiteral("快速內容與配色已同步至帳號。");
        showsConflict(false);
        view.syncButton()->click();
        // An idle store alone could also mean that the sync has not begun, so the wait asks for
        // its request in the log as well.
        ASSERT_TRUE(testing::waitUntil([&] {
            return !store->isBusy() && testing::requestLines(service).contains(QStringLiteral("GET preferences"));
        }));
        EXPECT_EQ(view.statusText(), store->status());

        // The account is written first, so that the local change is already out of date when it is
        // recorded; the other way round it would simply be sent.
        const auto openConflict = [&](const QString& account, const QString& local) {
            writeFromAnotherDevice(account);
            setAccentQuietly(local);
            testing::await(store->recordLocalChange());
            ASSERT_TRUE(store->conflict());
            showsConflict(true);
        };
        // Keeping this device's copy resolves and then syncs it.
        openConflict(QStringLiteral("88505D"), QStringLiteral("655182"));
        view.keepLocalButton()->click();
        // The open conflict had replaced the synced text, so its return marks the end of both
        // steps. An idle store alone could be a pause between resolving and syncing.
        ASSERT_TRUE(testing::waitUntil([&] { return !store->isBusy() && store->status() == synced; }));
        EXPECT_EQ(store->state().confirmed->accent, QStringLiteral("655182"));
        showsConflict(false);

        // Taking the account's copy resolves only: nothing is written.
        openConflict(QStringLiteral("A6C8B3"), QStringLiteral("345F79"));
        // Opening the conflict left the other device's PUT in the log, and it must go before the
        // check that this choice writes nothing.
        service.clearRequests();
        view.useAccountButton()->click();
        ASSERT_TRUE(testing::waitUntil(
            [&] { return !store->isBusy() && store->status() == QStringLiteral("已使用帳號上的設定。"); }));
        EXPECT_EQ(appearance->accent(), QStringLiteral("A6C8B3"));
        EXPECT_TRUE(putBodies().isEmpty());
        showsConflict(false);
    }

    TEST_F(AccountPreferencesTest, AChangeDuringAHeldReadIsNeitherLostNorOverwritten)
    {
        auto store = makeStore();
        testing::await(store->sync());
        writeFromAnotherDevice(QStringLiteral("88505D"));
        service.addFault(testing::serviceFault(Fault::Kind::hold, "GET", "^preferences$"));
        bool done = false;
        // Connected instead of awaited, because the sync cannot finish while its GET is held and
        // the test has to act in the meantime.
        QCoro::connect(store->sync(), store.get(), [&] { done = true; });
        ASSERT_TRUE(testing::waitUntil([&] { return service.heldCount() == 1; }));

        // The notification path: debounced, then recorded as a new pending write.
        appearance->setAccent(QStringLiteral("655182"));
        // The change is recorded while the sync is still waiting, so recording does not depend on
        // the read coming back.
        ASSERT_TRUE(testing::waitUntil([&] { return store->state().pending.has_value(); }));
        service.releaseHeld();
        ASSERT_TRUE(testing::waitUntil([&] { return done; }));

        EXPECT_EQ(store->status(), QStringLiteral("較新的設定等待下一次同步。"));
        EXPECT_EQ(appearance->accent(), QStringLiteral("655182"));
        // The read is taken in as the confirmed copy but not applied to the settings, which hold
        // the newer edit. The pending write ends up based on version 2, the one just read, so the
        // next sync replaces 88505D without a conflict.
        EXPECT_EQ(store->state().confirmed->accent, QStringLiteral("88505D"));
        ASSERT_TRUE(store->state().pending);
        EXPECT_EQ(
            (*store->state().pending)[QStringLiteral("base_version")], AccountJSON(QStringLiteral("2")));

        testing::await(store->sync());
        EXPECT_EQ(store->status(), QStringLiteral("快速內容與配色已同步至帳號。"));
        EXPECT_EQ(store->state().confirmed->accent, QStringLiteral("655182"));
        EXPECT_FALSE(store->conflict());
    }

    TEST_F(AccountPreferencesTest, AChangeDuringAHeldWriteIsQueuedAndSentNext)
    {
        auto store = makeStore();
        testing::await(store->sync());
        setAccentQuietly(QStringLiteral("655182"));
        service.addFault(testing::serviceFault(Fault::Kind::hold, "PUT", "^preferences$"));
        bool done = false;
        // Recording goes straight on to a sync, whose PUT is now held. The task is connected, not
        // awaited, so that a second edit can arrive in between.
        QCoro::connect(store->recordLocalChange(), store.get(), [&] { done = true; });
        ASSERT_TRUE(testing::waitUntil([&] { return service.heldCount() == 1; }));

        setAccentQuietly(QStringLiteral("8B5336"));
        // This one can be awaited although the first call is still running: with a write already
        // under way it just queues the settings and returns.
        testing::await(store->recordLocalChange());
        ASSERT_TRUE(store->state().queued);
        service.releaseHeld();
        ASSERT_TRUE(testing::waitUntil([&] { return done; }));

        EXPECT_EQ(store->status(), QStringLiteral("較新的設定等待下一次同步。"));
        // When the held write is accepted, 655182 is confirmed as version 2, and the queued 8B5336
        // moves up to pending on that base. The answer to the older write does not touch the newer
        // local accent.
        EXPECT_FALSE(store->state().queued);
        EXPECT_EQ(store->state().confirmed->accent, QStringLiteral("655182"));
        EXPECT_EQ(appearance->accent(), QStringLiteral("8B5336"));
        EXPECT_EQ(
            (*store->state().pending)[QStringLiteral("base_version")], AccountJSON(QStringLiteral("2")));
        testing::await(store->sync());
        EXPECT_EQ(store->state().confirmed->accent, QStringLiteral("8B5336"));
    }

    TEST_F(AccountPreferencesTest, ABurstOfNotificationsIsRecordedOnce)
    {
        auto store = makeStore();
        testing::await(store->sync());
        service.clearRequests();

        int posted = 0;
        QElapsedTimer sinceLast;
        QTimer burst;
        // Five edits 100 ms apart, from 655180 to 655184. The digit comes from the counter, so the
        // last one can be told from the rest.
        burst.setInterval(100);
        QObject::connect(&burst, &QTimer::timeout, [&] {
            appearance->setAccent(QStringLiteral("65518%1").arg(posted));
            // Restarted with each edit, so in the end it measures from the last one.
            sinceLast.start();
            if (++posted == 5)
                burst.stop();
        });
        burst.start();
        ASSERT_TRUE(
            testing::waitUntil([&] { return store->state().confirmed->accent == QStringLiteral("655184"); }));
        // At least 600 ms must pass after the last edit. A delay counted from the first edit, 400
        // ms earlier, would not have waited that long, so each notification has to restart it.
        EXPECT_GE(sinceLast.elapsed(), 600);
        // One PUT for five edits: the four earlier accents were never sent.
        EXPECT_EQ(putBodies().size(), 1);
        EXPECT_FALSE(store->state().queued);
    }

    TEST_F(AccountPreferencesTest, ChangesAreNotRecordedForSettingsOfAnotherAccount)
    {
        auto store = makeStore();
        testing::await(store->sync());
        // The store stays open under its own key; only the owner of the settings changes, and that
        // alone must stop the recording.
        defaults->setValue(QLatin1String(AccountPreferences::ownerKey), QStringLiteral("another-account"));
        service.clearRequests();
        const QString status = store->status();
        setAccentQuietly(QStringLiteral("655182"));
        testing::await(store->recordLocalChange());
        EXPECT_EQ(store->status(), status);
        EXPECT_TRUE(service.requests().isEmpty());
        EXPECT_FALSE(store->state().pending);

        // Settings that break the rules: the failure text, nothing recorded, the sync still runs.
        defaults->setValue(QLatin1String(AccountPreferences::ownerKey), store->key());
        // A # and five digits make six characters, so a check of the length alone would let this
        // pass.
        setAccentQuietly(QStringLiteral("#65518"));
        testing::await(store->recordLocalChange());
        EXPECT_FALSE(store->state().pending);
        // The sync's catch-up meets the same settings and fails before any request.
        EXPECT_TRUE(service.requests().isEmpty());
        EXPECT_EQ(store->status(), QStringLiteral("偏好設定暫時無法同步；本機內容與待傳操作已保留。"));
    }

    TEST_F(AccountPreferencesTest, SignOutDuringAHeldRequestEndsQuietly)
    {
        auto store = makeStore();
        testing::await(store->sync());
        setAccentQuietly(QStringLiteral("655182"));
        const QString path = *store->file();
        // The path and content are taken now, since the store is gone by the time they are
        // compared.
        const QByteArray before = testing::readFile(path);
        service.addFault(testing::serviceFault(Fault::Kind::hold, "GET", "^preferences$"));
        // Under another owner the sync does not record the local edit first, so it gets to the
        // held GET with the state file as it was.
        defaults->setValue(QLatin1String(AccountPreferences::ownerKey), QStringLiteral("another-account"));
        bool done = false;
        QObject context;
        {
            auto task = store->sync();
            ASSERT_TRUE(testing::waitUntil([&] { return service.heldCount() == 1; }));
            // The store is destroyed while its coroutine waits for the answer. The task lives on
            // in `task`, so the coroutine still resumes once the request is released.
            store.reset();
            // The receiver is a separate object because the store no longer exists; a connection
            // needs a living one for the callback to run.
            QCoro::connect(std::move(task), &context, [&] { done = true; });
        }
        service.releaseHeld();
        ASSERT_TRUE(testing::waitUntil([&] { return done; }));
        // Had the resumed sync gone on, it would have applied the account's copy over 655182 or
        // written the state. It finishes and leaves both alone.
        EXPECT_EQ(testing::readFile(path), before);
        EXPECT_EQ(appearance->accent(), QStringLiteral("655182"));
    }

}
}
