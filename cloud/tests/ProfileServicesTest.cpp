// The profile services client against the service double with the real account client.
#include "cloud/profile/ProfileServices.h"

#include "account/AccountClientError.h"
#include "cloud/tests/SignedInClient.h"
#include "testing/TestEnvironment.h"
#include "ui-kit/timeline/TimelineEvent.h"
#include "wire/AccountHTTPError.h"

#include <QTimeZone>

#include <gtest/gtest.h>

namespace prane {
namespace {

    using testing::Fault;
    using Object = AccountJSON::Object;

    // The length is given explicitly: 4 leading bytes, 21 characters of text and 2 closing bytes
    // make 27, without the terminating null. The tests send and compare these bytes as they are.
    const QByteArray jpeg("\xFF\xD8\xFF\xE0 not really a picture\xFF\xD9", 27);

    // Each test gets its own service double, a client signed in to it, and a profile that has not
    // read its document yet. Tests that need the document call load or serveDocument first.
    class ProfileServicesTest : public ::testing::Test {
    protected:
        void SetUp() override
        {
            ASSERT_TRUE(service.start());
            client = testing::signedInClient(service, subject);
            profile = std::make_unique<ProfileServices>(client.get());
            // Signing in sends requests of its own. Dropping them lets a test count from zero.
            service.clearRequests();
        }

        // The next document read answers `document` instead of the service's own.
        void serveDocument(const AccountJSON& document)
        {
            // The fault replaces the answer to the document read that load makes just below. Later
            // reads reach the service again, so a test that writes, and thereby reloads, must call
            // this again to get its document back.
            Fault fault = testing::serviceFault(Fault::Kind::reply, "GET", "^profile-services$", 200);
            fault.body = document.toJson();
            service.addFault(fault);
            testing::await(profile->load());
            // A failed ASSERT leaves this helper but not the calling test, which goes on with its
            // own checks.
            ASSERT_TRUE(profile->isAvailable());
            service.clearRequests();
        }

        // Leaves out GET requests, so the document reload after a write doesn't disturb the count
        // of what was sent.
        QList<testing::CloudServiceDouble::RecordedRequest> writes() const
        {
            QList<testing::CloudServiceDouble::RecordedRequest> found;
            for (const auto& request : service.requests())
                if (request.method != "GET")
                    found.append(request);
            return found;
        }

        QString userID() const { return client->session()->user.id; }

        const QString subject = QStringLiteral("profile-subject");
        testing::CloudServiceDouble service;
        // The profile holds a pointer to the client, and the client talks to the service. Members
        // are destroyed in reverse order, so this declaration order takes the profile down first.
        std::unique_ptr<AccountClient> client;
        std::unique_ptr<ProfileServices> profile;
    };

    TEST_F(ProfileServicesTest, WritesWaitForTheDocumentAndRunOneAtATime)
    {
        // Without a document all three writes return false, send nothing and leave the message
        // empty: they are turned away silently rather than reported as failures.
        EXPECT_FALSE(testing::await(profile->setSharing(QStringLiteral("f"), QStringLiteral("o"), true)));
        EXPECT_FALSE(testing::await(profile->removeAvatar()));
        EXPECT_FALSE(testing::await(profile->write(QStringLiteral("PUT"), QStringLiteral("profile/avatar"))));
        EXPECT_TRUE(service.requests().isEmpty());
        EXPECT_TRUE(profile->message().isEmpty());

        const QString friendship = service.befriend(subject, QStringLiteral("friend"), false, false);
        testing::await(profile->load());
        ASSERT_TRUE(profile->isAvailable());
        service.clearRequests();
        // Holding the PUT keeps the first write open long enough to try a second one.
        service.addFault(testing::serviceFault(Fault::Kind::hold, "PUT", "^friends/"));
        bool first = false;
        bool done = false;
        // The first call is connected so that the test can go on while it waits. Its result is
        // kept apart from the done flag, because a false result must not look like an unfinished
        // call.
        QCoro::connect(profile->setSharing(friendship, userID(), true), profile.get(), [&](bool result) {
            first = result;
            done = true;
        });
        ASSERT_TRUE(testing::waitUntil([&] { return service.heldCount() == 1; }));
        EXPECT_TRUE(profile->isBusy());
        // The second write is refused at once, not queued. The single recorded write further down
        // confirms that it isn't sent after the release either.
        EXPECT_FALSE(testing::await(profile->setSharing(friendship, userID(), false)));
        service.releaseHeld();
        ASSERT_TRUE(testing::waitUntil([&] { return done; }));
        EXPECT_TRUE(first);
        EXPECT_FALSE(profile->isBusy());
        EXPECT_EQ(writes().size(), 1);
        // The write ends with a reload that shows the new state.
        EXPECT_EQ((*profile->share(friendship, userID()))[QStringLiteral("enabled")], AccountJSON(true));
    }

    TEST_F(ProfileServicesTest, FailuresKeepOrDropTheDocumentAsTheyShould)
    {
        const QString friendship = service.befriend(subject, QStringLiteral("friend"), false, false);
        testing::await(profile->load());
        // Taken before the refused write, so the comparison after it shows that a version conflict
        // leaves the document untouched.
        const AccountJSON document = profile->configuration();

        service.addFault(
            testing::serviceFault(Fault::Kind::reply, "PUT", "^friends/", 409, "VERSION_CONFLICT"));
        // A refusal by the service returns false and sets a message that asks the user to read
        // again.
        EXPECT_FALSE(testing::await(profile->setSharing(friendship, userID(), true)));
        EXPECT_EQ(profile->message(), QStringLiteral("修改未確認，請重新讀取後再試；原資料已保留。"));
        EXPECT_EQ(profile->configuration(), document);

        // Accepted, but the reload fails: the profile services are unavailable and the cache empty.
        testing::await(profile->loadAvatar(userID()));
        service.addFault(testing::serviceFault(Fault::Kind::reply, "GET", "^profile-services$", 500));
        // The result tells whether the write was accepted, not whether the reload worked, so it is
        // true even though the reload gets a 500.
        EXPECT_TRUE(testing::await(profile->setSharing(friendship, userID(), true)));
        EXPECT_EQ(profile->message(), QStringLiteral("這個服務尚未啟用照片與行程分享，原資料保留。"));
        EXPECT_TRUE(profile->configuration().isNull());
        EXPECT_TRUE(profile->images().isEmpty());
    }

    // The version is sent back in the JSON type it was read in: the number 5 stays a number and
    // "5" stays text. The removal carries it in the URL instead, where a text version is
    // percent-encoded and a numeric or missing one becomes 0.
    TEST_F(ProfileServicesTest, BaseVersionsKeepTheirJSONTypes)
    {
        struct Case {
            const char* name;
            AccountJSON version;
            QByteArray removalTarget;
        };
        const Case cases[] = {
            { "number", 5, "/v1/profile/avatar?base_version=0" },
            { "text", "5", "/v1/profile/avatar?base_version=5" },
            { "text with query characters", "5&x=1#y", "/v1/profile/avatar?base_version=5%26x%3D1%23y" },
            { "missing", AccountJSON(), "/v1/profile/avatar?base_version=0" },
        };
        for (const Case& row : cases) {
            Object avatar { { QStringLiteral("has_avatar"), true } };
            // A null version stands for a document without the member, so it is left out rather
            // than written as null.
            if (!row.version.isNull())
                avatar.insert(QStringLiteral("version"), row.version);
            serveDocument(
                Object { { QStringLiteral("avatar_upload"), true }, { QStringLiteral("avatar"), avatar } });
            testing::await(profile->uploadAvatar(jpeg, QUuid::createUuid()));
            // The upload is collected now because the next serveDocument clears the recorded
            // requests. The document has to be served again since the upload ended with a reload.
            auto sent = writes();
            serveDocument(
                Object { { QStringLiteral("avatar_upload"), true }, { QStringLiteral("avatar"), avatar } });
            testing::await(profile->removeAvatar());
            sent += writes();
            // One upload and one removal are expected. ASSERT is needed because the lines below
            // index both entries.
            ASSERT_EQ(sent.size(), 2) << row.name;
            const AccountJSON upload = AccountJSON::parse(sent[0].body);
            EXPECT_EQ(upload[QStringLiteral("base_version")], row.version) << row.name;
            // The kind is compared as well as the value, so a number turned into text would be
            // reported.
            EXPECT_EQ(upload[QStringLiteral("base_version")].kind(), row.version.kind()) << row.name;
            EXPECT_EQ(upload[QStringLiteral("image")], AccountJSON(QString::fromLatin1(jpeg.toBase64())));
            const QString uploadID = upload[QStringLiteral("upload_id")].stringValue().value_or(QString());
            // The upload id must be a valid UUID in upper case.
            EXPECT_TRUE(UuidText::isValid(uploadID) && uploadID == uploadID.toUpper());
            EXPECT_EQ(sent[1].target, row.removalTarget) << row.name;
        }

        // An entry must match both the friendship and the owner. For f1 and owner "o" the first
        // entry has the number 7 as its owner and is passed over, so version 3 comes from the
        // second.
        const Object shares { { QStringLiteral("shares"),
            AccountJSON::Array {
                Object { { QStringLiteral("friendship_id"), "f1" }, { QStringLiteral("owner_id"), 7 } },
                Object { { QStringLiteral("friendship_id"), "f1" }, { QStringLiteral("owner_id"), "o" },
                    { QStringLiteral("version"), 3 } },
                Object { { QStringLiteral("friendship_id"), "f2" }, { QStringLiteral("owner_id"), "o" } },
            } } };
        // A matching entry without a version, as for f2, gives null, while a pair with no entry at
        // all, as for f3, gives the text "0". The two cases must not be merged.
        const std::pair<const char*, AccountJSON> sharing[] = {
            { "f1", 3 },
            { "f2", AccountJSON() },
            { "f3", "0" },
        };
        for (const auto& [friendship, expected] : sharing) {
            // Served again for each row, because the previous write may have replaced the document
            // with the service's own.
            serveDocument(shares);
            testing::await(profile->setSharing(QString::fromLatin1(friendship), QStringLiteral("o"), true));
            // value(0) returns an empty record when nothing was sent, so a missing request shows
            // as failed comparisons instead of an index out of range.
            const AccountJSON body = AccountJSON::parse(writes().value(0).body);
            EXPECT_EQ(body[QStringLiteral("base_version")].kind(), expected.kind()) << friendship;
            EXPECT_EQ(body[QStringLiteral("base_version")], expected) << friendship;
            EXPECT_EQ(body[QStringLiteral("enabled")], AccountJSON(true));
        }

        // The upload is refused before any request unless the switch is the Boolean true.
        serveDocument(Object { { QStringLiteral("avatar_upload"), "true" } });
        EXPECT_FALSE(testing::await(profile->uploadAvatar(jpeg, QUuid::createUuid())));
        EXPECT_EQ(profile->message(), QStringLiteral("照片儲存服務尚未設定。"));
        EXPECT_TRUE(service.requests().isEmpty());
    }

    TEST_F(ProfileServicesTest, IdentifiersGoOutAsOneEncodedSegment)
    {
        // Visibility is refused for events that aren't listed here, so each id has an entry. That
        // way the refusal of ".." comes from the identifier itself and not from a missing record.
        const Object document {
            { QStringLiteral("visibility"),
                AccountJSON::Array {
                    Object { { QStringLiteral("event_id"), "a/b?c#d&e" },
                        { QStringLiteral("privacy_version"), "2" } },
                    Object {
                        { QStringLiteral("event_id"), ".." }, { QStringLiteral("privacy_version"), "2" } },
                    Object { { QStringLiteral("event_id"), "0c7f8a52-1b2c-4d3e-8f90-a1b2c3d4e5f6" },
                        { QStringLiteral("privacy_version"), "4" } },
                } },
        };
        struct Case {
            const char* name;
            // The call is stored as a function so that it starts after the row's document has been
            // served, not while the table is built.
            std::function<QCoro::Task<bool>()> call;
            QByteArray target; // empty: nothing may be sent
        };
        const Case cases[] = {
            { "friendship with reserved characters",
                [&] { return profile->setSharing(QStringLiteral("a/b?c#d&e"), QStringLiteral("o"), true); },
                "/v1/friends/a%2Fb%3Fc%23d%26e/sharing" },
            { "event", [&] { return profile->setVisibility(QStringLiteral("a/b?c#d&e"), true); },
                "/v1/events/a%2Fb%3Fc%23d%26e/visibility" },
            { "lower-case UUID unchanged",
                [&] {
                    return profile->setVisibility(
                        QStringLiteral("0c7f8a52-1b2c-4d3e-8f90-a1b2c3d4e5f6"), true);
                },
                "/v1/events/0c7f8a52-1b2c-4d3e-8f90-a1b2c3d4e5f6/visibility" },
            { "dot segment", [&] { return profile->setVisibility(QStringLiteral(".."), true); }, {} },
            { "empty friendship", [&] { return profile->setSharing(QString(), QStringLiteral("o"), true); },
                {} },
            { "response",
                [&] {
                    // The event needs a raw id and a version but no entry in the document. The
                    // space in "x y" must become %20, as a plus sign would not mean a space inside
                    // a path.
                    TimelineEvent event;
                    event.rawID = QStringLiteral("x y");
                    event.version = QStringLiteral("3");
                    return profile->respond(event, true);
                },
                "/v1/shared-events/x%20y/my-response" },
        };
        for (const Case& row : cases) {
            serveDocument(document);
            // Wrapping the name in a QByteArray compares the text. Two char pointers would be
            // compared by address.
            if (QByteArray(row.name) == "response") {
                // respond reads the document itself first.
                Fault fault = testing::serviceFault(Fault::Kind::reply, "GET", "^profile-services$", 200);
                fault.body = AccountJSON(document).toJson();
                service.addFault(fault);
            }
            // Every row returns false, even those that are sent, so the result can't tell them
            // apart. The recorded target is what shows whether the identifier was encoded or
            // refused.
            EXPECT_FALSE(testing::await(row.call())) << row.name;
            const auto sent = writes();
            if (row.target.isEmpty()) {
                EXPECT_TRUE(sent.isEmpty()) << row.name;
                EXPECT_EQ(profile->message(), QStringLiteral("修改未確認，請重新讀取後再試；原資料已保留。"));
            } else {
                // The document read made by respond is a GET and isn't counted, so one write is
                // expected for this row too.
                ASSERT_EQ(sent.size(), 1) << row.name;
                EXPECT_EQ(sent[0].target, row.target) << row.name;
            }
        }

        // The personal item's upper-case id is not the service's record: refused before sending.
        serveDocument(document);
        // This id differs from the third entry in letter case alone, so the lookup must compare
        // case exactly. The message asks for a sync first, unlike the one for a refused
        // identifier.
        EXPECT_FALSE(testing::await(
            profile->setVisibility(QStringLiteral("0C7F8A52-1B2C-4D3E-8F90-A1B2C3D4E5F6"), true)));
        EXPECT_EQ(profile->message(), QStringLiteral("請先同步這件安排，再設定可見範圍。"));
        EXPECT_TRUE(service.requests().isEmpty());
    }

    TEST_F(ProfileServicesTest, TheScheduleZoneKeepsSlashesAndEncodesPlus)
    {
        // Slashes may stand in a query as they are, but a plus there is commonly read as a space,
        // so GMT+8 must become GMT%2B8. An empty zone falls back to UTC.
        EXPECT_EQ(ProfileServices::timeZoneQuery("America/Argentina/Buenos_Aires"),
            QStringLiteral("America/Argentina/Buenos_Aires"));
        EXPECT_EQ(ProfileServices::timeZoneQuery("Etc/GMT+8"), QStringLiteral("Etc/GMT%2B8"));
        EXPECT_EQ(ProfileServices::timeZoneQuery(""), QStringLiteral("UTC"));

        const QString friendship = service.befriend(subject, QStringLiteral("friend"), false, true);
        // The request uses the machine's own zone, so the expected target is built from the same
        // value and the test passes in any zone.
        const QByteArray zone = QTimeZone::systemTimeZoneId();
        // No load comes before this call: unlike the writes, a schedule can be read without the
        // document. The single request below shows that none is fetched along the way.
        const AccountJSON answer = testing::await(profile->schedule(friendship));
        EXPECT_EQ(answer[QStringLiteral("shared")], AccountJSON(true));
        ASSERT_EQ(service.requests().size(), 1);
        EXPECT_EQ(service.requests()[0].target,
            "/v1/friends/" + friendship.toLatin1()
                + "/schedule?timezone=" + ProfileServices::timeZoneQuery(zone).toLatin1());

        // Failures reach the caller; a refused identifier sends nothing.
        service.addFault(
            testing::serviceFault(Fault::Kind::reply, "GET", "/schedule", 404, "FRIENDSHIP_NOT_FOUND"));
        // Schedule failures are thrown, while the writes return false and set a message. The
        // service's 404 arrives as an HTTP error, and the refused identifier as a client error.
        EXPECT_THROW(testing::await(profile->schedule(friendship)), AccountHTTPError);
        EXPECT_THROW(testing::await(profile->schedule(QStringLiteral("."))), AccountClientError);
        // Two requests remain: the successful one and the 404. The dot identifier added none.
        EXPECT_EQ(service.requests().size(), 2);
    }

    TEST_F(ProfileServicesTest, AvatarsAreReadStrictly)
    {
        testing::await(profile->load());
        service.clearRequests();
        const QString own = userID();
        // QUuid would also parse the form with braces, so this case shows that the check is
        // stricter than a plain parse.
        const QString braced = QLatin1Char('{') + own + QLatin1Char('}');
        testing::await(profile->loadAvatar(braced));
        testing::await(profile->loadAvatar(QStringLiteral("not-a-uuid")));
        EXPECT_TRUE(service.requests().isEmpty());

        // Strict Base64: "aGk=" decodes to "hi", but missing padding, an inner space or a trailing
        // line break makes the image unusable. The literals are raw, so \n is a JSON escape that
        // becomes a line break on parsing.
        const std::pair<const char*, std::optional<QByteArray>> images[] = {
            { R"({"image":"aGk="})", QByteArray("hi") },
            { R"({"image":"aGk"})", std::nullopt },
            { R"({"image":"aG k="})", std::nullopt },
            { R"({"image":"aGk=\n"})", std::nullopt },
            { R"({"image":5})", std::nullopt },
            { R"({})", std::nullopt },
        };
        for (const auto& [body, expected] : images) {
            testing::await(profile->loadAvatar(own));
            Fault fault = testing::serviceFault(Fault::Kind::reply, "GET", "/avatar$", 200);
            fault.body = body;
            service.addFault(fault);
            // Seed an entry so that its removal shows.
            testing::await(profile->loadAvatar(own));
            // An unusable answer must leave no entry at all. contains tells that apart from an
            // entry with empty bytes, which value would not.
            if (expected)
                EXPECT_EQ(profile->images().value(own), *expected) << body;
            else
                EXPECT_FALSE(profile->images().contains(own)) << body;
        }

        // Upload and removal through the service.
        EXPECT_TRUE(testing::await(profile->uploadAvatar(jpeg, QUuid::createUuid())));
        // After an upload the cache holds exactly the bytes that were sent, and the reloaded
        // document reports the avatar.
        EXPECT_EQ(profile->images().value(own), jpeg);
        EXPECT_EQ(profile->configuration()[QStringLiteral("avatar")][QStringLiteral("has_avatar")],
            AccountJSON(true));
        EXPECT_TRUE(testing::await(profile->removeAvatar()));
        // A removal has to clear both places: the cached image and the flag in the document.
        EXPECT_FALSE(profile->images().contains(own));
        EXPECT_EQ(profile->configuration()[QStringLiteral("avatar")][QStringLiteral("has_avatar")],
            AccountJSON(false));
    }

    TEST_F(ProfileServicesTest, ObjectGoneDuringAHeldWrite)
    {
        testing::await(profile->load());
        service.addFault(testing::serviceFault(Fault::Kind::hold, "DELETE", "^profile/avatar"));
        bool done = false;
        // The callback is tied to an object that outlives the profile. With the profile as
        // context, destroying it would drop the callback and done would never be set.
        QObject context;
        QCoro::connect(profile->removeAvatar(), &context, [&](bool) { done = true; });
        // The request must have reached the service first, so that the profile is destroyed while
        // its write is waiting for the reply.
        ASSERT_TRUE(testing::waitUntil([&] { return service.heldCount() == 1; }));
        profile.reset();
        service.releaseHeld();
        // Reaching done shows that the suspended call still finishes after its object is gone.
        ASSERT_TRUE(testing::waitUntil([&] { return done; }));
    }

    TEST(ProfileWeather, SummaryLabelsRoundingAndForecast)
    {
        const QTimeZone taipei("Asia/Taipei");
        // Builds the smallest complete weather object, so each case varies one input. The zone is
        // fixed to keep the expected hour independent of the machine.
        const auto summary = [&](const AccountJSON& temperature, const char* symbol, const char* forecast) {
            return ProfileServices::weatherSummary(
                Object { { QStringLiteral("temperature"), temperature }, { QStringLiteral("symbol"), symbol },
                    { QStringLiteral("forecast"), forecast } },
                taipei);
        };
        struct Case {
            const char* symbol;
            double temperature;
            const char* text;
        };
        // Halves round away from zero: 22.5 gives 23 and -2.5 gives -3, while -0.4 must show as 0
        // and not -0. Thunder wins over rain when a symbol contains both. Matching is
        // case-sensitive, so "Rain" gets the same label as a clear sky.
        const Case cases[] = {
            { "lightrainandthunder", 22.5, "雷雨 · 23°C" },
            { "heavysleetshowers_day", -0.5, "雨夾雪 · -1°C" },
            { "snowshowers_night", 7.49, "降雪 · 7°C" },
            { "rain", -0.4, "有雨 · 0°C" },
            { "fog", -2.5, "有霧 · -3°C" },
            { "partlycloudy_day", 2.5, "多雲 · 3°C" },
            { "clearsky_day", 30, "晴朗 · 30°C" },
            { "fair_night", 0, "晴朗 · 0°C" },
            { "Rain", 1, "晴朗 · 1°C" },
        };
        for (const Case& row : cases) {
            // 06:00 UTC is 14:00 in Taipei, which is eight hours ahead.
            EXPECT_EQ(summary(row.temperature, row.symbol, "2026-09-13T06:00:00Z"),
                QString::fromUtf8(row.text) + QStringLiteral("\n預報 14:00"))
                << row.symbol;
        }
        // Fractional seconds and a numeric offset are accepted. The time is already at +08:00, so
        // the hour stays 14.
        EXPECT_EQ(
            summary(20, "fog", "2026-09-13T14:05:00.250+08:00"), QStringLiteral("有霧 · 20°C\n預報 14:05"));

        // Each row breaks one rule: a temperature given as text, two values outside the signed
        // 64-bit range of about 9.22e18 either way, a space instead of the T, no zone, and a
        // decimal point without digits.
        const std::pair<AccountJSON, const char*> refused[] = {
            { "20", "2026-09-13T06:00:00Z" },
            { 1e300, "2026-09-13T06:00:00Z" },
            { -9.3e18, "2026-09-13T06:00:00Z" },
            { 20, "2026-09-13 06:00:00Z" },
            { 20, "2026-09-13T06:00:00" },
            { 20, "2026-09-13T06:00:00.Z" },
        };
        for (const auto& [temperature, forecast] : refused) {
            EXPECT_THROW(summary(temperature, "fog", forecast), AccountClientError) << forecast;
        }
        // A valid temperature isn't enough: without symbol and forecast the call throws instead of
        // giving a partial text.
        EXPECT_THROW(ProfileServices::weatherSummary(Object { { QStringLiteral("temperature"), 1 } }, taipei),
            AccountClientError);
    }

    TEST_F(ProfileServicesTest, WeatherComesFromTheService)
    {
        // The weather needs no loaded document either, so its POST body is the first recorded
        // request.
        const QString text = testing::await(profile->weather(25.03, 121.56));
        // The comparison stops before the forecast time and fixes just the label, the temperature
        // and the line break.
        EXPECT_TRUE(text.startsWith(QStringLiteral("多雲 · 21°C\n預報 "))) << text.toStdString();
        EXPECT_EQ(AccountJSON::parse(service.requests().value(0).body),
            AccountJSON(
                Object { { QStringLiteral("latitude"), 25.03 }, { QStringLiteral("longitude"), 121.56 } }));
    }

}
}
