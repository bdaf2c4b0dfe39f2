/*
 * Drives an in-process cloud service double over HTTP and checks its rules for preferences,
 * avatars, friend schedules, invitations, shared events and weather. The fixture starts the
 * service, pins its clock and signs in Ann and Bob; the tests then mix client requests, made with
 * a session's access token, with direct calls on the service that set up friendships, events,
 * feature flags or faults. Most writes carry an id that makes a repeat harmless and a base_version
 * string that must match the stored version. State builds up within a test, so its steps depend on
 * their order, while the next test gets a fresh service.
 */
#include "testing/tests/CloudDoubleClient.h"

#include "wire/UuidText.h"

namespace prane::testing {
namespace {

    // 2026-09-13 11:30 UTC.
    const Date noon = Date::fromUnixSeconds(1789299000);
    // The avatar test sends these bytes as base64 and expects the same base64 text back, so the
    // service must return the image unchanged.
    const QByteArray jpeg = QByteArray::fromHex("ffd8ffe000104a46494600010100000100010000ffd9");

    QString lowerId() { return UuidText::lower(QUuid::createUuid()); }
    QString upperId() { return UuidText::upper(QUuid::createUuid()); }

    // The accent is the one part that varies, so two payloads built with different accents can be
    // told apart when a test checks which write was kept.
    AccountJSON::Object preferencesPayload(const char* accent)
    {
        return { { QStringLiteral("categories"), AccountJSON::Array {} },
            { QStringLiteral("accent"), accent }, { QStringLiteral("background"), "FFFFFF" } };
    }

    class CloudDoubleSharingTest : public ::testing::Test {
    protected:
        // A failed ASSERT here ends SetUp and keeps the test body from running, so no test talks
        // to a service that did not start. The clock is set before the sign-ins so that both
        // sessions are created at the pinned time.
        void SetUp() override
        {
            ASSERT_TRUE(started);
            service.setClock(noon);
            ann = service.createSession("ann", "I-ANN");
            bob = service.createSession("bob", "I-BOB");
        }

        // Posts a collaboration command after adding its operation id. The default argument is
        // evaluated at each call, so a plain call is a new operation; passing the same id twice
        // makes the second call a retry of the first. The command is taken by value, so a caller
        // can reuse its object without finding an old id in it.
        DoubleAnswer send(const CloudServiceDouble::Session& who, AccountJSON::Object command,
            const QString& operationId = lowerId())
        {
            command.insert(QStringLiteral("operation_id"), operationId);
            return caller.post(QStringLiteral("collaboration/commands"), command, who.accessToken);
        }

        // Uses EXPECT because the ASSERT macros return without a value and so cannot stand in a
        // function that returns one. After a bad status the test goes on with whatever JSON came
        // back.
        AccountJSON snapshot(const CloudServiceDouble::Session& who)
        {
            const DoubleAnswer answer = caller.get(QStringLiteral("collaboration"), who.accessToken);
            EXPECT_EQ(answer.status, 200) << answer.body.constData();
            return answer.json();
        }

        // A missing key or a value that is not an array gives an empty array. Callers that index
        // the result should check its size first, since an empty list has no element 0.
        static AccountJSON::Array list(const AccountJSON& snapshot, const char* key)
        {
            return snapshot[QString::fromLatin1(key)].arrayValue().value_or(AccountJSON::Array());
        }

        // These members are initialised in the order they are declared, and that order matters:
        // the service must exist before start() runs, and start() must have run before the caller
        // asks for the base address. Destruction goes the other way, so the caller is gone before
        // the service.
        CloudServiceDouble service;
        bool started = service.start();
        DoubleCaller caller { service.baseAddress() };
        CloudServiceDouble::Session ann;
        CloudServiceDouble::Session bob;
    };

    TEST_F(CloudDoubleSharingTest, PreferencesVersionAndReplay)
    {
        // An account that has never written preferences still gets a document, with version "0"
        // and a null payload. That "0" is the base_version its first write must give.
        const DoubleAnswer empty = caller.get(QStringLiteral("preferences"), ann.accessToken);
        EXPECT_EQ(empty.text(QStringLiteral("version")), QStringLiteral("0"));
        EXPECT_TRUE(empty.json()[QStringLiteral("payload")].isNull());

        // Built once so that both puts below send the same operation id.
        const AccountJSON write = AccountJSON::Object { { QStringLiteral("operation_id"), upperId() },
            { QStringLiteral("base_version"), "0" },
            { QStringLiteral("payload"), preferencesPayload("A1B2C3") } };
        const DoubleAnswer first = caller.put(QStringLiteral("preferences"), write, ann.accessToken);
        ASSERT_EQ(first.status, 200) << first.body.constData();
        EXPECT_EQ(first.text(QStringLiteral("version")), QStringLiteral("1"));
        // The repeat still says base_version "0" although the stored version is now "1". It gets
        // the first answer back, so a known operation id has to be recognised before the version
        // is compared.
        EXPECT_EQ(caller.put(QStringLiteral("preferences"), write, ann.accessToken).json(), first.json());

        // Same base_version as the replay, but a new operation id, so this counts as a second
        // write made from an outdated copy and is refused. The read after it shows that the
        // refused accent "000000" was not stored.
        const DoubleAnswer stale = caller.put(QStringLiteral("preferences"),
            AccountJSON::Object { { QStringLiteral("operation_id"), upperId() },
                { QStringLiteral("base_version"), "0" },
                { QStringLiteral("payload"), preferencesPayload("000000") } },
            ann.accessToken);
        EXPECT_EQ(stale.status, 409);
        EXPECT_EQ(stale.code(), QStringLiteral("VERSION_CONFLICT"));
        const DoubleAnswer stored = caller.get(QStringLiteral("preferences"), ann.accessToken);
        EXPECT_EQ(stored.json(), first.json());
        // The number 1 equals the stored version, so the refusal can only come from its type:
        // versions travel as strings.
        const DoubleAnswer numeric = caller.put(QStringLiteral("preferences"),
            AccountJSON::Object { { QStringLiteral("operation_id"), upperId() },
                { QStringLiteral("base_version"), 1 },
                { QStringLiteral("payload"), preferencesPayload("000000") } },
            ann.accessToken);
        EXPECT_EQ(numeric.code(), QStringLiteral("INVALID_INPUT"));
    }

    TEST_F(CloudDoubleSharingTest, AvatarsUploadRemoveAndServeToFriendsOnly)
    {
        const DoubleAnswer document = caller.get(QStringLiteral("profile-services"), ann.accessToken);
        EXPECT_EQ(document.json()[QStringLiteral("avatar_upload")].boolValue(), true);
        EXPECT_EQ(document.json()[QStringLiteral("avatar")][QStringLiteral("version")].stringValue(),
            QStringLiteral("0"));
        EXPECT_EQ(document.json()[QStringLiteral("avatar")][QStringLiteral("has_avatar")].boolValue(), false);

        // One object serves both puts, so the second repeats the upload_id. It succeeds despite
        // its outdated base_version "0", and the version read afterwards is "1" rather than "2",
        // so the image was counted once.
        const AccountJSON upload
            = AccountJSON::Object { { QStringLiteral("image"), QString::fromLatin1(jpeg.toBase64()) },
                  { QStringLiteral("upload_id"), upperId() }, { QStringLiteral("base_version"), "0" } };
        ASSERT_EQ(caller.put(QStringLiteral("profile/avatar"), upload, ann.accessToken).status, 200);
        EXPECT_EQ(caller.put(QStringLiteral("profile/avatar"), upload, ann.accessToken).status, 200);
        const DoubleAnswer after = caller.get(QStringLiteral("profile-services"), ann.accessToken);
        EXPECT_EQ(after.json()[QStringLiteral("avatar")][QStringLiteral("version")].stringValue(),
            QStringLiteral("1"));
        EXPECT_EQ(after.json()[QStringLiteral("avatar")][QStringLiteral("has_avatar")].boolValue(), true);

        const QString path = QStringLiteral("profiles/") + ann.userId + QStringLiteral("/avatar");
        EXPECT_EQ(caller.get(path, ann.accessToken).text(QStringLiteral("image")),
            QString::fromLatin1(jpeg.toBase64()));
        // A stranger gets 404, the answer for something that does not exist, instead of a refusal
        // that would confirm the avatar. The friendship made next is the sole change before the
        // same request succeeds.
        EXPECT_EQ(caller.get(path, bob.accessToken).status, 404);
        service.befriend("ann", "bob", false, false);
        EXPECT_EQ(caller.get(path, bob.accessToken).text(QStringLiteral("image")),
            QString::fromLatin1(jpeg.toBase64()));

        // The base version of a delete travels in the query string, as a DELETE here has no body.
        // The upload moved the version from "0" to "1", so "0" is refused and leaves the image in
        // place for the second attempt.
        EXPECT_EQ(caller.call("DELETE", QStringLiteral("profile/avatar?base_version=0"), {}, ann.accessToken)
                      .code(),
            QStringLiteral("VERSION_CONFLICT"));
        EXPECT_EQ(caller.call("DELETE", QStringLiteral("profile/avatar?base_version=1"), {}, ann.accessToken)
                      .status,
            200);
        // After the removal a friend still gets a JSON answer, now with a null image, so a removed
        // avatar looks different from a profile the reader may not see.
        EXPECT_TRUE(caller.get(path, bob.accessToken).json()[QStringLiteral("image")].isNull());

        // The first flag governs uploads: with it off the put is refused with 403. Turning it back
        // on and the second flag off takes away the whole profile-services document, which then
        // answers 404 with its own code.
        service.setFeatures("ann", false, true, true);
        const DoubleAnswer disabled = caller.put(QStringLiteral("profile/avatar"),
            AccountJSON::Object { { QStringLiteral("image"), QString::fromLatin1(jpeg.toBase64()) },
                { QStringLiteral("upload_id"), upperId() }, { QStringLiteral("base_version"), "2" } },
            ann.accessToken);
        EXPECT_EQ(disabled.status, 403);
        service.setFeatures("ann", true, false, true);
        const DoubleAnswer off = caller.get(QStringLiteral("profile-services"), ann.accessToken);
        EXPECT_EQ(off.status, 404);
        EXPECT_EQ(off.code(), QStringLiteral("PROFILE_SERVICES_DISABLED"));
    }

    TEST_F(CloudDoubleSharingTest, SchedulesFollowSharingAndPrivacy)
    {
        // With these flags Ann can read Bob's schedule, which the requests below rely on. The
        // returned friendship id is part of both the schedule and the sharing path.
        const QString friendship = service.befriend("ann", "bob", false, true);
        const QString open = lowerId();
        const QString secret = lowerId();
        const QString later = lowerId();
        // At the pinned clock it is 19:30 on 13 September in Taipei. "gym" falls at 20:00 that
        // evening, "doctor" at 09:00 the next morning and "trip" a week later. The second is
        // hidden by privacy and the third by its date, so each of the two rules has one event to
        // filter out.
        service.changeEvent("bob", open,
            AccountJSON::Object { { QStringLiteral("title"), "gym" },
                { QStringLiteral("scheduled_at"), "2026-09-13T12:00:00.000Z" } });
        service.changeEvent("bob", secret,
            AccountJSON::Object { { QStringLiteral("title"), "doctor" },
                { QStringLiteral("scheduled_at"), "2026-09-14T01:00:00.000Z" } });
        service.changeEvent("bob", later,
            AccountJSON::Object { { QStringLiteral("title"), "trip" },
                { QStringLiteral("scheduled_at"), "2026-09-20T01:00:00.000Z" } });
        // An event added through changeEvent starts at version "1". Making it private moves that
        // on, which is why the second request, still giving "1", is a conflict and the event stays
        // private.
        const DoubleAnswer visibility
            = caller.put(QStringLiteral("events/") + secret + QStringLiteral("/visibility"),
                AccountJSON::Object {
                    { QStringLiteral("is_private"), true }, { QStringLiteral("base_version"), "1" } },
                bob.accessToken);
        ASSERT_EQ(visibility.status, 200) << visibility.body.constData();
        EXPECT_EQ(caller
                      .put(QStringLiteral("events/") + secret + QStringLiteral("/visibility"),
                          AccountJSON::Object { { QStringLiteral("is_private"), false },
                              { QStringLiteral("base_version"), "1" } },
                          bob.accessToken)
                      .code(),
            QStringLiteral("VERSION_CONFLICT"));

        const QString path = QStringLiteral("friends/") + friendship + QStringLiteral("/schedule?timezone=");
        const DoubleAnswer shared = caller.get(path + QStringLiteral("Asia/Taipei"), ann.accessToken);
        ASSERT_EQ(shared.status, 200) << shared.body.constData();
        EXPECT_EQ(shared.json()[QStringLiteral("shared")].boolValue(), true);
        const auto items = shared.json()[QStringLiteral("items")].arrayValue().value_or(AccountJSON::Array());
        // Must stay an ASSERT, because the next lines index element 0.
        ASSERT_EQ(items.size(), 1);
        EXPECT_EQ(items[0][QStringLiteral("title")].stringValue(), QStringLiteral("gym"));
        EXPECT_TRUE(items[0][QStringLiteral("note")].isNull());
        // "+" in the zone stays a plus sign.
        EXPECT_EQ(caller.get(path + QStringLiteral("Etc/GMT+8"), ann.accessToken).status, 200);
        // An unknown zone is refused instead of falling back to a default, since the zone decides
        // which days the schedule covers.
        EXPECT_EQ(caller.get(path + QStringLiteral("Nowhere/Else"), ann.accessToken).status, 422);

        // Bob switches off his own side of the friendship. Ann stays his friend, so her request
        // still gets a document, with shared false and an empty list.
        const DoubleAnswer stop
            = caller.put(QStringLiteral("friends/") + friendship + QStringLiteral("/sharing"),
                AccountJSON::Object {
                    { QStringLiteral("enabled"), false }, { QStringLiteral("base_version"), "1" } },
                bob.accessToken);
        ASSERT_EQ(stop.status, 200);
        const DoubleAnswer hidden = caller.get(path + QStringLiteral("Asia/Taipei"), ann.accessToken);
        EXPECT_EQ(hidden.json()[QStringLiteral("shared")].boolValue(), false);
        EXPECT_TRUE(hidden.json()[QStringLiteral("items")].arrayValue()->isEmpty());
        // Eve has a valid session but is not part of this friendship, so she gets 404 where Ann
        // got an answer with nothing in it.
        service.addUser("eve");
        const auto eve = service.createSession("eve", "I-EVE");
        EXPECT_EQ(caller.get(path + QStringLiteral("UTC"), eve.accessToken).status, 404);
    }

    TEST_F(CloudDoubleSharingTest, InvitationsMakeFriends)
    {
        const DoubleAnswer invited
            = send(ann, { { QStringLiteral("kind"), "invite" }, { QStringLiteral("share_schedule"), true } });
        ASSERT_EQ(invited.status, 200) << invited.body.constData();
        const QString code = invited.text(QStringLiteral("token"));
        const QString invitationId = invited.text(QStringLiteral("target_id"));
        const AccountJSON annSnapshot = snapshot(ann);
        ASSERT_EQ(list(annSnapshot, "invitations").size(), 1);
        EXPECT_EQ(list(annSnapshot, "invitations")[0][QStringLiteral("id")].stringValue(), invitationId);
        // The token is handed out once, in the answer to the invite command. The snapshot lists
        // the invitation by id and must not contain the token anywhere in its text.
        EXPECT_FALSE(annSnapshot.toJson().contains(code.toUtf8()));

        // Resolving shows who sent the invitation without using it up: Bob can still accept the
        // same token further down.
        const DoubleAnswer preview = caller.post(QStringLiteral("friend-invitations/resolve"),
            AccountJSON::Object { { QStringLiteral("token"), code } }, bob.accessToken);
        EXPECT_EQ(preview.text(QStringLiteral("inviter_name")), QStringLiteral("ann"));
        const auto accept = [&](const CloudServiceDouble::Session& who, const QString& token) {
            return send(who,
                { { QStringLiteral("kind"), "accept_friend" }, { QStringLiteral("token"), token },
                    { QStringLiteral("share_schedule"), false } });
        };
        // Ann's refused attempt on her own token leaves the invitation open, so Bob's acceptance
        // works. That acceptance uses it up, and a second try finds it unavailable.
        EXPECT_EQ(accept(ann, code).code(), QStringLiteral("SELF_INVITE"));
        ASSERT_EQ(accept(bob, code).status, 200);
        EXPECT_EQ(accept(bob, code).code(), QStringLiteral("INVITE_UNAVAILABLE"));
        const AccountJSON friends = snapshot(bob);
        ASSERT_EQ(list(friends, "friends").size(), 1);
        EXPECT_EQ(list(friends, "friends")[0][QStringLiteral("peer_id")].stringValue(), ann.userId);
        EXPECT_TRUE(list(snapshot(ann), "invitations").isEmpty());

        // A fresh token is needed here, because the used one would answer INVITE_UNAVAILABLE
        // before showing how an existing friendship is handled.
        const QString second
            = send(ann, { { QStringLiteral("kind"), "invite" }, { QStringLiteral("share_schedule"), true } })
                  .text(QStringLiteral("token"));
        EXPECT_EQ(accept(bob, second).code(), QStringLiteral("ALREADY_FRIENDS"));
        // The whole answer is kept because two parts of it are needed: the target_id to revoke the
        // invitation and the token to show that it no longer resolves.
        const DoubleAnswer third = send(
            ann, { { QStringLiteral("kind"), "invite" }, { QStringLiteral("share_schedule"), false } });
        EXPECT_EQ(send(ann,
                      { { QStringLiteral("kind"), "revoke_invite" },
                          { QStringLiteral("target_id"), third.text(QStringLiteral("target_id")) } })
                      .status,
            200);
        EXPECT_EQ(
            caller
                .post(QStringLiteral("friend-invitations/resolve"),
                    AccountJSON::Object { { QStringLiteral("token"), third.text(QStringLiteral("token")) } },
                    bob.accessToken)
                .code(),
            QStringLiteral("INVITE_UNAVAILABLE"));
        const QString expiring
            = send(ann, { { QStringLiteral("kind"), "invite" }, { QStringLiteral("share_schedule"), true } })
                  .text(QStringLiteral("token"));
        // One second more than a day, 86401 seconds, puts the invitation past its lifetime. Eve is
        // a new user with no friends, so the refusal cannot come from an existing friendship or
        // from inviting herself.
        service.advanceClock(24 * 3600 + 1);
        service.addUser("eve");
        EXPECT_EQ(accept(service.createSession("eve", "I-EVE"), expiring).code(),
            QStringLiteral("INVITE_UNAVAILABLE"));

        // Ann signs in again because the clock has moved by more than a day. The assignment inside
        // the call replaces the fixture's session, so the commands after it use the new token as
        // well.
        const AccountJSON friendEntry
            = list(snapshot(ann = service.createSession("ann", "I-ANN")), "friends")[0];
        // "7" does not match the friendship's version, so leaving is refused and the entry
        // survives. The second command sends the version exactly as the snapshot gave it, and
        // succeeds.
        EXPECT_EQ(send(ann,
                      { { QStringLiteral("kind"), "leave_friend" },
                          { QStringLiteral("target_id"), friendEntry[QStringLiteral("id")] },
                          { QStringLiteral("base_version"), "7" } })
                      .code(),
            QStringLiteral("VERSION_CONFLICT"));
        EXPECT_EQ(send(ann,
                      { { QStringLiteral("kind"), "leave_friend" },
                          { QStringLiteral("target_id"), friendEntry[QStringLiteral("id")] },
                          { QStringLiteral("base_version"), friendEntry[QStringLiteral("version")] } })
                      .status,
            200);
        EXPECT_TRUE(list(snapshot(ann), "friends").isEmpty());
    }

    TEST_F(CloudDoubleSharingTest, SharedEventsAndACommandAppliedOnce)
    {
        const QString friendship = service.befriend("ann", "bob", true, true);
        const AccountJSON::Object proposal { { QStringLiteral("kind"), "propose_event" },
            { QStringLiteral("target_id"), friendship }, { QStringLiteral("title"), "lunch" },
            { QStringLiteral("note"), "" }, { QStringLiteral("scheduled_at"), "2026-09-14T04:00:00.000Z" },
            { QStringLiteral("timezone"), "Asia/Taipei" } };
        // The fault lets the service carry out the command and then drops the connection, so the
        // client cannot know whether it worked. The pattern is anchored at both ends to leave
        // other paths alone, and clearFaults removes whatever is left of the count before the
        // retry.
        auto drop = CloudServiceDouble::Fault {};
        drop.kind = CloudServiceDouble::Fault::Kind::dropAfterApplying;
        drop.pathPattern = QStringLiteral("^collaboration/commands$");
        drop.count = 2;
        service.addFault(drop);
        const QString operationId = lowerId();
        EXPECT_NE(send(ann, proposal, operationId).error, QNetworkReply::NoError);
        service.clearFaults();
        // Repeating the operation id returns the result of the command already applied. With a new
        // id this would be a second proposal, and the size check on Bob's events would find two.
        const DoubleAnswer proposed = send(ann, proposal, operationId);
        ASSERT_EQ(proposed.status, 200) << proposed.body.constData();
        const auto events = list(snapshot(bob), "events");
        ASSERT_EQ(events.size(), 1);
        const AccountJSON event = events[0];
        EXPECT_EQ(event[QStringLiteral("id")].stringValue(), proposed.text(QStringLiteral("target_id")));
        EXPECT_EQ(event[QStringLiteral("status")].stringValue(), QStringLiteral("pending_acceptance"));
        EXPECT_EQ(event[QStringLiteral("creator")].stringValue(), ann.userId);

        // 16:00 UTC on 14 September is midnight in Taipei, the start of the 15th. The window
        // covers today and tomorrow there, so this is the first moment outside it, while the
        // original 04:00 UTC is noon on the 14th.
        auto late = proposal;
        late.insert(QStringLiteral("scheduled_at"), "2026-09-14T16:00:00.000Z");
        EXPECT_EQ(send(ann, late).code(), QStringLiteral("OUTSIDE_PLANNING_WINDOW"));

        // Sends a reply to the one shared event. The version is passed in by hand so a test line
        // can give a wrong one on purpose.
        const auto answer
            = [&](const CloudServiceDouble::Session& who, const char* kind, const char* version) {
                  return send(who,
                      { { QStringLiteral("kind"), kind },
                          { QStringLiteral("target_id"), event[QStringLiteral("id")] },
                          { QStringLiteral("base_version"), version } });
              };
        // Ann gives the right version but made the proposal herself, so she may not accept it. Bob
        // may, but first gives a wrong version. His accepted reply moves the event from "1" to
        // "2", and a decline with the correct "2" is then refused because the proposal is no
        // longer open.
        EXPECT_EQ(answer(ann, "accept_event", "1").code(), QStringLiteral("RESPONSE_NOT_ALLOWED"));
        EXPECT_EQ(answer(bob, "accept_event", "0").code(), QStringLiteral("VERSION_CONFLICT"));
        ASSERT_EQ(answer(bob, "accept_event", "1").status, 200);
        EXPECT_EQ(answer(bob, "decline_event", "2").code(), QStringLiteral("EVENT_ENDED"));

        const QString response = QStringLiteral("shared-events/")
            + event[QStringLiteral("id")].stringValue().value_or(QString()) + QStringLiteral("/my-response");
        const DoubleAnswer done = caller.put(response,
            AccountJSON::Object {
                { QStringLiteral("status"), "completed" }, { QStringLiteral("base_version"), "2" } },
            bob.accessToken);
        ASSERT_EQ(done.status, 200) << done.body.constData();
        EXPECT_EQ(list(snapshot(bob), "events")[0][QStringLiteral("personal_status")].stringValue(),
            QStringLiteral("completed"));
        // Bob's status is his own: Ann's view of the same event still has none. It also leaves the
        // event's version alone, which is why her cancel with "2" goes through after his response
        // was stored.
        EXPECT_TRUE(list(snapshot(ann), "events")[0][QStringLiteral("personal_status")].isNull());
        ASSERT_EQ(answer(ann, "cancel_event", "2").status, 200);
        // The cancelled event takes no more personal responses. The answer names that reason and
        // not a version conflict.
        EXPECT_EQ(caller
                      .put(response,
                          AccountJSON::Object { { QStringLiteral("status"), "skipped" },
                              { QStringLiteral("base_version"), "3" } },
                          bob.accessToken)
                      .code(),
            QStringLiteral("RESPONSE_NOT_ALLOWED"));

        // 41 copies of a character that takes one UTF-16 unit but three UTF-8 bytes: 41
        // characters, 123 bytes. The refused update is followed by a valid one, whose name then
        // shows up in Ann's friend list without any action by her.
        EXPECT_EQ(
            send(bob,
                { { QStringLiteral("kind"), "update_profile" },
                    { QStringLiteral("display_name"), QString(41, u'名') }, { QStringLiteral("bio"), "" } })
                .code(),
            QStringLiteral("INVALID_PROFILE"));
        ASSERT_EQ(send(bob,
                      { { QStringLiteral("kind"), "update_profile" },
                          { QStringLiteral("display_name"), "小明" }, { QStringLiteral("bio"), "hi" } })
                      .status,
            200);
        EXPECT_EQ(list(snapshot(ann), "friends")[0][QStringLiteral("peer_name")].stringValue(),
            QStringLiteral("小明"));

        // The third flag turns off collaboration for Ann, and her existing session loses access at
        // once.
        service.setFeatures("ann", true, true, false);
        EXPECT_EQ(caller.get(QStringLiteral("collaboration"), ann.accessToken).code(),
            QStringLiteral("COLLABORATION_DISABLED"));
    }

    TEST_F(CloudDoubleSharingTest, WeatherNeedsNumbersInRange)
    {
        const DoubleAnswer forecast = caller.post(QStringLiteral("weather"),
            AccountJSON::Object {
                { QStringLiteral("latitude"), 25.03 }, { QStringLiteral("longitude"), 121.57 } },
            ann.accessToken);
        ASSERT_EQ(forecast.status, 200);
        // Checks on an optional ask whether a value is there, not what it is, so an empty symbol
        // string would pass. The forecast time must also end in Z, the mark for UTC.
        EXPECT_TRUE(forecast.json()[QStringLiteral("temperature")].numberValue());
        EXPECT_TRUE(forecast.json()[QStringLiteral("symbol")].stringValue());
        EXPECT_TRUE(forecast.json()[QStringLiteral("forecast")].stringValue()->endsWith(u'Z'));
        // The same latitude as above but sent as a string. It is refused, so numeric text is not
        // converted.
        EXPECT_EQ(caller
                      .post(QStringLiteral("weather"),
                          AccountJSON::Object { { QStringLiteral("latitude"), "25.03" },
                              { QStringLiteral("longitude"), 121.57 } },
                          ann.accessToken)
                      .status,
            422);
        // Latitude ends at 90 degrees, so 91 is just out of range, while longitude 0 is valid and
        // cannot be the cause.
        EXPECT_EQ(caller
                      .post(QStringLiteral("weather"),
                          AccountJSON::Object {
                              { QStringLiteral("latitude"), 91 }, { QStringLiteral("longitude"), 0 } },
                          ann.accessToken)
                      .status,
            422);
    }

}
}
