// Profiles, friends, shared schedules and shared events between accounts, on each database engine:
// what one account may see of another, and nothing more.
#include "ServiceTestSupport.h"

#include <future>

namespace prane::server::tests {
namespace {

    // The smallest byte string the service takes for a JPEG: its start and end markers around data.
    const QByteArray tinyJpeg = QByteArray::fromHex("FFD8FFE000104A46494600010100000100010000FFD9");

}

// Shared helpers for the tests below. Requests go out under the token of the account passed in, so
// a test switches viewpoint by changing one argument. Nothing here starts the service: each test
// calls startService() before it asks for accounts.
class Social : public AccountsTest {
protected:
    // The members are taken by value, so adding the operation id leaves the caller's object as it
    // was and the same object can be sent again. The default argument is evaluated on each call:
    // left out, the command is a new operation; given the id of an earlier call, it is a replay of
    // that one.
    HttpTestResponse command(
        const Account& who, AccountJSON::Object members, const QString& operationId = lowerId())
    {
        members.insert(QStringLiteral("operation_id"), operationId);
        return post(QStringLiteral("collaboration/commands"), AccountJSON(members), who.token);
    }

    // Returns the whole response and checks nothing, because the tests use it for expected
    // refusals such as 404, 409 and 422 as well as for successes.
    HttpTestResponse put(const Account& who, const QString& path, const AccountJSON& body)
    {
        return send("PUT", path, body.toJson(), { { "Authorization", "Bearer " + who.token } });
    }

    // Parses the body without looking at its status. A test that needs the status, or wants to
    // search the raw bytes, calls get() itself.
    AccountJSON snapshot(const Account& who) { return json(get(QStringLiteral("collaboration"), who.token)); }

    // Alice invites bob (she shares her schedule, he does not); the friendship's id.
    QString befriend(const Account& alice, const Account& bob)
    {
        // Two commands under two tokens: the code from the invite reply is what ties bob's
        // acceptance to alice's invitation.
        const HttpTestResponse invited = command(alice,
            { { QStringLiteral("kind"), QStringLiteral("invite") },
                { QStringLiteral("share_schedule"), true } });
        // EXPECT and not ASSERT: the ASSERT macros return void, which does not compile in a
        // function with a result. After a failure this goes on and may return an empty id, so a
        // test may want to check what it got.
        EXPECT_EQ(invited.status, 200) << invited.body.toStdString();
        const QString code = text(json(invited), "token");
        // Each side states its own share_schedule, so sharing has a direction: after this bob can
        // read alice's schedule while she cannot read his. The schedule test depends on that
        // asymmetry.
        const HttpTestResponse accepted = command(bob,
            { { QStringLiteral("kind"), QStringLiteral("accept_friend") }, { QStringLiteral("token"), code },
                { QStringLiteral("share_schedule"), false } });
        EXPECT_EQ(accepted.status, 200) << accepted.body.toStdString();
        // The target_id of the acceptance is the friendship, whereas that of the invite reply is
        // the invitation. The friends/ paths and the leave and propose commands take this one.
        return text(json(accepted), "target_id");
    }
};

// Runs each TEST_P of the suite once per engine, the ones in the second namespace block further
// down included.
INSTANTIATE_TEST_SUITE_P(Engines, Social,
    ::testing::Values(HostedService::Engine::sqlite, HostedService::Engine::postgresql), engineName);

// The difference under test is between sending a command again with its old operation id, which
// repeats the old answer, and sending the same members with a new id, which is judged afresh.
TEST_P(Social, AnInvitationWorksOnceAndOnlyItsOwnReplayShowsTheCodeAgain)
{
    startService();
    const Account alice = account(QStringLiteral("alice"));
    const Account bob = account(QStringLiteral("bob"));
    // Kept in a variable so that the replay below can carry it; without it, command() would make
    // up a new id and open a second invitation.
    const QString operationId = lowerId();
    const HttpTestResponse invited = command(alice,
        { { QStringLiteral("kind"), QStringLiteral("invite") }, { QStringLiteral("share_schedule"), true } },
        operationId);
    ASSERT_EQ(invited.status, 200);
    // The reply carries both the secret code, which bob types in, and the invitation's own id,
    // which may be listed openly.
    const QString code = text(json(invited), "token");
    const QString invitation = text(json(invited), "target_id");
    EXPECT_EQ(code.size(), 16);
    // The snapshot lists the invitation, never its code; a replay answers the same code again.
    const QByteArray listed = get(QStringLiteral("collaboration"), alice.token).body;
    // Finding the id first gives the next check its meaning: an empty or failed reply would lack
    // the code too.
    EXPECT_TRUE(listed.contains(invitation.toUtf8()));
    EXPECT_FALSE(listed.contains(code.toUtf8()));
    const HttpTestResponse replayed = command(alice,
        { { QStringLiteral("kind"), QStringLiteral("invite") }, { QStringLiteral("share_schedule"), true } },
        operationId);
    // Whole bodies are compared, so the code and the invitation id are both repeated. The count of
    // one below shows that the replay did not open another invitation.
    EXPECT_EQ(replayed.body, invited.body);
    EXPECT_EQ(snapshot(alice)[QStringLiteral("invitations")].arrayValue()->size(), 1);

    // Sent in lower case to show that letter case does not matter. Resolving does not use the code
    // up either: bob still accepts with it afterwards.
    const HttpTestResponse resolved = post(QStringLiteral("friend-invitations/resolve"),
        AccountJSON::Object { { QStringLiteral("token"), code.toLower() } }, bob.token);
    ASSERT_EQ(resolved.status, 200);
    EXPECT_EQ(text(json(resolved), "inviter_name"), QStringLiteral("alice"));
    // Alice's attempt on her own code is refused without spending the invitation, or bob's
    // acceptance below would fail.
    EXPECT_EQ(codeOf(command(alice,
                  { { QStringLiteral("kind"), QStringLiteral("accept_friend") },
                      { QStringLiteral("token"), code }, { QStringLiteral("share_schedule"), true } })),
        QStringLiteral("SELF_INVITE"));

    // Bob's acceptance gets a fixed id for the same reason as the invite: one call repeats it, and
    // another sends the same members under a new id.
    const QString accept = lowerId();
    const AccountJSON::Object acceptance { { QStringLiteral("kind"), QStringLiteral("accept_friend") },
        { QStringLiteral("token"), code }, { QStringLiteral("share_schedule"), false } };
    const HttpTestResponse accepted = command(bob, acceptance, accept);
    ASSERT_EQ(accepted.status, 200);
    // By now the invitation is spent, so an equal body shows that the first answer is repeated and
    // the acceptance is not tried a second time.
    EXPECT_EQ(command(bob, acceptance, accept).body, accepted.body);
    // No id is passed, so this is a new operation on a used code and gets 404, although its
    // members are the same as those of the replay that has just succeeded.
    const HttpTestResponse again = command(bob, acceptance);
    EXPECT_EQ(again.status, 404);
    EXPECT_EQ(codeOf(again), QStringLiteral("INVITE_UNAVAILABLE"));
    EXPECT_EQ(post(QStringLiteral("friend-invitations/resolve"),
                  AccountJSON::Object { { QStringLiteral("token"), code } }, bob.token)
                  .status,
        404);
    // The accepted invitation has left the list, so the limit check further down starts from zero
    // open invitations: five succeed and the sixth is refused.
    EXPECT_TRUE(snapshot(alice)[QStringLiteral("invitations")].arrayValue()->isEmpty());
    // Copied out, because the parsed snapshot is a temporary that is gone after this statement.
    const AccountJSON::Array friends = *snapshot(bob)[QStringLiteral("friends")].arrayValue();
    // Stops the test here if the list is empty, since the next lines index its first entry.
    ASSERT_EQ(friends.size(), 1);
    EXPECT_EQ(text(friends[0], "peer_name"), QStringLiteral("alice"));
    EXPECT_EQ(text(friends[0], "id"), text(json(accepted), "target_id"));

    // Five open invitations at most.
    for (int index = 0; index < 5; ++index)
        EXPECT_EQ(command(alice,
                      { { QStringLiteral("kind"), QStringLiteral("invite") },
                          { QStringLiteral("share_schedule"), false } })
                      .status,
            200);
    // The sixth invite differs from the five before it in nothing but its operation id, so the
    // refusal comes from the count.
    EXPECT_EQ(codeOf(command(alice,
                  { { QStringLiteral("kind"), QStringLiteral("invite") },
                      { QStringLiteral("share_schedule"), false } })),
        QStringLiteral("INVITE_LIMIT"));
    // Placed last so that it covers the requests above that carried the code: the resolves, the
    // acceptances, and those refused.
    EXPECT_FALSE(service->log().contains(code.toUtf8()));
}

// The order of steps matters: the test starts with sharing on, one open and one private event,
// then hides the open event, then turns sharing off. Each step changes one thing, so a change in
// bob's view has one cause.
TEST_P(Social, FriendsSeeWhatIsSharedAndNothingPrivate)
{
    startService();
    const Account alice = account(QStringLiteral("alice"));
    const Account bob = account(QStringLiteral("bob"));
    const Account carol = account(QStringLiteral("carol"));
    const QString friendship = befriend(alice, bob);
    // befriend() does not stop on failure, and an empty id would turn the paths below into
    // different ones.
    ASSERT_FALSE(friendship.isEmpty());

    const QString open = lowerId();
    const QString hidden = lowerId();
    // The private flag sits inside the payload, so the nested objects are copied out, changed and
    // put back from the inside outwards. Changing the copied payload alone would leave the message
    // unchanged.
    AccountJSON privateCreate = createOf(hidden, QStringLiteral("看醫生"));
    AccountJSON::Object members = *privateCreate.objectValue();
    AccountJSON::Object payload = *members.value(QStringLiteral("payload")).objectValue();
    payload.insert(QStringLiteral("is_private"), true);
    members.insert(QStringLiteral("payload"), AccountJSON(payload));
    ASSERT_EQ(batch(alice, { createOf(open, QStringLiteral("跑步")), AccountJSON(members) }).status, 200);

    // One path for bob, alice and later carol: the token alone decides whose schedule it means and
    // whether there is an answer. For bob it is alice's schedule, for alice it is bob's.
    const QString schedulePath
        = QStringLiteral("friends/") + friendship + QStringLiteral("/schedule?timezone=Asia/Taipei");
    const HttpTestResponse hers = get(schedulePath, bob.token);
    ASSERT_EQ(hers.status, 200) << hers.body.toStdString();
    EXPECT_EQ(json(hers)[QStringLiteral("shared")].boolValue(), std::optional<bool>(true));
    const AccountJSON::Array items = *json(hers)[QStringLiteral("items")].arrayValue();
    ASSERT_EQ(items.size(), 1);
    EXPECT_EQ(text(items[0], "title"), QStringLiteral("跑步"));
    // Searches the raw body and not the parsed items, so the private title would be found in any
    // other field too.
    EXPECT_FALSE(hers.body.contains("看醫生"));
    // Bob does not share: alice sees nothing of his.
    const AccountJSON his = json(get(schedulePath, alice.token));
    // The flag tells a friend who does not share from one who shares an empty schedule.
    EXPECT_EQ(his[QStringLiteral("shared")].boolValue(), std::optional<bool>(false));

    // Alice's own view: both records of the friendship, and the visibility of each event.
    const HttpTestResponse servicesReply = get(QStringLiteral("profile-services"), alice.token);
    ASSERT_EQ(servicesReply.status, 200) << servicesReply.body.toStdString();
    const AccountJSON services = json(servicesReply);
    EXPECT_EQ(services[QStringLiteral("shares")].arrayValue()->size(), 2);
    EXPECT_EQ(services[QStringLiteral("visibility")].arrayValue()->size(), 2);
    // Made private afterwards, the open one leaves bob's view too.
    EXPECT_EQ(put(alice, QStringLiteral("events/") + open + QStringLiteral("/visibility"),
                  AccountJSON::Object { { QStringLiteral("is_private"), true },
                      { QStringLiteral("base_version"), QStringLiteral("1") } })
                  .status,
        200);
    // The list is empty while sharing is still on: hiding an event and sharing a schedule are
    // separate settings, each with its own version.
    EXPECT_TRUE(json(get(schedulePath, bob.token))[QStringLiteral("items")].arrayValue()->isEmpty());
    // Sharing off: the schedule says so.
    EXPECT_EQ(put(alice, QStringLiteral("friends/") + friendship + QStringLiteral("/sharing"),
                  AccountJSON::Object { { QStringLiteral("enabled"), false },
                      { QStringLiteral("base_version"), QStringLiteral("1") } })
                  .status,
        200);
    // Bob still gets an answer here, with shared false, because the friendship stands. Carol, who
    // is no friend, gets 404 from the same path below.
    EXPECT_EQ(
        json(get(schedulePath, bob.token))[QStringLiteral("shared")].boolValue(), std::optional<bool>(false));

    // The avatar: its owner and friends see it; carol does not.
    const AccountJSON::Object upload { { QStringLiteral("image"), QString::fromLatin1(tinyJpeg.toBase64()) },
        { QStringLiteral("upload_id"), lowerId().toUpper() },
        { QStringLiteral("base_version"), QStringLiteral("0") } };
    // Base version 0 is accepted while alice has no avatar yet.
    const HttpTestResponse uploaded = put(alice, QStringLiteral("profile/avatar"), AccountJSON(upload));
    ASSERT_EQ(uploaded.status, 200) << uploaded.body.toStdString();
    // The same upload_id, still with base version 0 although an avatar is now stored, gets the
    // first answer again. A client that lost the reply can therefore repeat its upload as it was.
    EXPECT_EQ(put(alice, QStringLiteral("profile/avatar"), AccountJSON(upload)).body, uploaded.body);
    // Starts from the valid upload and changes the image and the id. With the old upload_id it
    // could be taken for a replay of the first upload, and its content would go untested.
    AccountJSON::Object notJpeg = upload;
    notJpeg.insert(QStringLiteral("image"), QString::fromLatin1(QByteArray("GIF89a....").toBase64()));
    notJpeg.insert(QStringLiteral("upload_id"), lowerId().toUpper());
    EXPECT_EQ(put(alice, QStringLiteral("profile/avatar"), AccountJSON(notJpeg)).status, 422);
    const QString aliceId = service->userId(QStringLiteral("alice"));
    const HttpTestResponse seen
        = get(QStringLiteral("profiles/") + aliceId + QStringLiteral("/avatar"), bob.token);
    ASSERT_EQ(seen.status, 200);
    // The image travels as base64 inside JSON; decoding it and comparing the bytes shows that bob
    // gets exactly what alice uploaded.
    EXPECT_EQ(QByteArray::fromBase64(text(json(seen), "image").toLatin1()), tinyJpeg);
    // Forgets the requests so far, so that the list compared below holds carol's request alone.
    service->clearRequests();
    EXPECT_EQ(
        get(QStringLiteral("profiles/") + aliceId + QStringLiteral("/avatar"), carol.token).status, 404);
    // Its refusal is logged by its route, not as an unknown path, and without the id asked for.
    EXPECT_TRUE(prane::testing::waitUntil([&] { return !service->requests().isEmpty(); }));
    // The request may be logged a moment after its reply arrives, hence the wait before this line.
    // Comparing the whole list also shows that one request left one entry.
    EXPECT_EQ(service->requests(), QStringList { QStringLiteral("GET /v1/profiles/{id}/avatar") });

    // Carol reaches none of it.
    EXPECT_EQ(get(schedulePath, carol.token).status, 404);
    // Base version 2 is the one that alice's change from version 1 left behind, so carol is
    // refused for who she is and not for a stale version.
    EXPECT_EQ(put(carol, QStringLiteral("events/") + open + QStringLiteral("/visibility"),
                  AccountJSON::Object { { QStringLiteral("is_private"), false },
                      { QStringLiteral("base_version"), QStringLiteral("2") } })
                  .status,
        404);
    EXPECT_EQ(put(carol, QStringLiteral("friends/") + friendship + QStringLiteral("/sharing"),
                  AccountJSON::Object { { QStringLiteral("enabled"), true },
                      { QStringLiteral("base_version"), QStringLiteral("0") } })
                  .status,
        404);
    // Her refused requests have not given her a friendship either.
    EXPECT_TRUE(snapshot(carol)[QStringLiteral("friends")].arrayValue()->isEmpty());
}

// The versions to follow: the event is proposed at 1, bob's acceptance makes it 2, and his later
// answer is given against 2. The friendship has a version of its own, which stays at 1 throughout.
TEST_P(Social, ASharedEventIsProposedAcceptedAnsweredAndGoesWithTheFriendship)
{
    startService();
    const Account alice = account(QStringLiteral("alice"));
    const Account bob = account(QStringLiteral("bob"));
    const Account carol = account(QStringLiteral("carol"));
    const QString friendship = befriend(alice, bob);
    // Kept as an object because the next case is the same proposal with another time.
    const AccountJSON::Object proposal { { QStringLiteral("kind"), QStringLiteral("propose_event") },
        { QStringLiteral("target_id"), friendship },
        { QStringLiteral("title"), QStringLiteral("一起吃午餐") },
        { QStringLiteral("note"), QStringLiteral("") }, { QStringLiteral("scheduled_at"), timestampIn(3600) },
        { QStringLiteral("timezone"), QStringLiteral("Asia/Taipei") } };
    const HttpTestResponse proposed = command(alice, proposal);
    ASSERT_EQ(proposed.status, 200) << proposed.body.toStdString();
    const QString event = text(json(proposed), "target_id");
    // Only the time differs: 5 * 24 * 3600 is 432000 seconds, five days ahead, against one hour in
    // the accepted proposal. The refusal is thus down to the planning window.
    AccountJSON::Object late = proposal;
    late.insert(QStringLiteral("scheduled_at"), timestampIn(5 * 24 * 3600));
    EXPECT_EQ(codeOf(command(alice, late)), QStringLiteral("OUTSIDE_PLANNING_WINDOW"));

    // Each call goes through command() without an operation id, so it is a new attempt and not a
    // replay, even when its members repeat.
    const auto respond = [&](const Account& who, const char* kind, const QString& base) {
        return command(who,
            { { QStringLiteral("kind"), QString::fromLatin1(kind) }, { QStringLiteral("target_id"), event },
                { QStringLiteral("base_version"), base } });
    };
    // The version is the right one, so what is refused is the proposer accepting her own proposal.
    EXPECT_EQ(
        codeOf(respond(alice, "accept_event", QStringLiteral("1"))), QStringLiteral("RESPONSE_NOT_ALLOWED"));
    // Bob may answer, but 9 is not the event's version. The refusal leaves the event at version 1,
    // which is why his acceptance below can still use 1.
    EXPECT_EQ(codeOf(respond(bob, "accept_event", QStringLiteral("9"))), QStringLiteral("VERSION_CONFLICT"));
    // With the right version carol still gets 404 and not a conflict, so the reply does not tell
    // her that the event exists.
    EXPECT_EQ(respond(carol, "accept_event", QStringLiteral("1")).status, 404);
    ASSERT_EQ(respond(bob, "accept_event", QStringLiteral("1")).status, 200);
    // Version 2 is what the acceptance produced, so the version fits and the refusal comes from
    // the event's state: once accepted, it can no longer be declined.
    EXPECT_EQ(codeOf(respond(bob, "decline_event", QStringLiteral("2"))), QStringLiteral("EVENT_ENDED"));

    const AccountJSON::Array events = *snapshot(alice)[QStringLiteral("events")].arrayValue();
    // One event and not two also shows that the proposal outside the planning window left nothing
    // behind.
    ASSERT_EQ(events.size(), 1);
    EXPECT_EQ(text(events[0], "status"), QStringLiteral("scheduled"));
    EXPECT_EQ(text(events[0], "version"), QStringLiteral("2"));
    EXPECT_EQ(text(events[0], "creator"), service->userId(QStringLiteral("alice")));
    // The accepted event is returned under "common", apart from the "items" list that holds a
    // friend's own events.
    EXPECT_EQ(json(get(QStringLiteral("friends/") + friendship + QStringLiteral("/schedule?timezone=UTC"),
                  bob.token))[QStringLiteral("common")]
                  .arrayValue()
                  ->size(),
        1);

    // An answer belongs to the account that sends it, but its base_version is that of the shared
    // event.
    const QString response = QStringLiteral("shared-events/") + event + QStringLiteral("/my-response");
    EXPECT_EQ(put(carol, response,
                  AccountJSON::Object { { QStringLiteral("status"), QStringLiteral("completed") },
                      { QStringLiteral("base_version"), QStringLiteral("2") } })
                  .status,
        404);
    // Version 1 was right before the acceptance and is stale now, so bob gets 409. Carol got 404
    // with the current version, so the two refusals have different causes.
    EXPECT_EQ(put(bob, response,
                  AccountJSON::Object { { QStringLiteral("status"), QStringLiteral("completed") },
                      { QStringLiteral("base_version"), QStringLiteral("1") } })
                  .status,
        409);
    ASSERT_EQ(put(bob, response,
                  AccountJSON::Object { { QStringLiteral("status"), QStringLiteral("completed") },
                      { QStringLiteral("base_version"), QStringLiteral("2") } })
                  .status,
        200);
    // The same field of the same event reads differently for each friend: completed for bob, who
    // answered, and null for alice, who has not.
    EXPECT_EQ(text((*snapshot(bob)[QStringLiteral("events")].arrayValue())[0], "personal_status"),
        QStringLiteral("completed"));
    EXPECT_TRUE(
        (*snapshot(alice)[QStringLiteral("events")].arrayValue())[0][QStringLiteral("personal_status")]
            .isNull());

    // Leaving: the friendship, its shares and its shared events go for both.
    EXPECT_EQ(codeOf(command(bob,
                  { { QStringLiteral("kind"), QStringLiteral("leave_friend") },
                      { QStringLiteral("target_id"), friendship },
                      { QStringLiteral("base_version"), QStringLiteral("7") } })),
        QStringLiteral("VERSION_CONFLICT"));
    // Version 1 is still current: neither the shared event nor bob's answer has moved the
    // friendship's version, and the attempt with 7 has changed nothing.
    ASSERT_EQ(command(bob,
                  { { QStringLiteral("kind"), QStringLiteral("leave_friend") },
                      { QStringLiteral("target_id"), friendship },
                      { QStringLiteral("base_version"), QStringLiteral("1") } })
                  .status,
        200);
    // Read from alice's side although bob was the one who left, to show that it ends for her as
    // well.
    EXPECT_TRUE(snapshot(alice)[QStringLiteral("friends")].arrayValue()->isEmpty());
    EXPECT_TRUE(snapshot(alice)[QStringLiteral("events")].arrayValue()->isEmpty());
    // Bob is now treated like a stranger: 404, and not an answer with shared false.
    EXPECT_EQ(
        get(QStringLiteral("friends/") + friendship + QStringLiteral("/schedule?timezone=UTC"), bob.token)
            .status,
        404);

    // Before a profile is saved, the user's own name is the one friends see: the account name.
    EXPECT_EQ(text(snapshot(alice)[QStringLiteral("profile")], "display_name"), QStringLiteral("alice"));
    // Profile updates are checked.
    EXPECT_EQ(codeOf(command(alice,
                  { { QStringLiteral("kind"), QStringLiteral("update_profile") },
                      { QStringLiteral("display_name"), QStringLiteral("") },
                      { QStringLiteral("bio"), QStringLiteral("") } })),
        QStringLiteral("INVALID_PROFILE"));
    // The name is sent with a space on each side and read back without them, so " 小艾 " is stored
    // as "小艾".
    ASSERT_EQ(command(alice,
                  { { QStringLiteral("kind"), QStringLiteral("update_profile") },
                      { QStringLiteral("display_name"), QStringLiteral(" 小艾 ") },
                      { QStringLiteral("bio"), QStringLiteral("愛跑步") } })
                  .status,
        200);
    EXPECT_EQ(text(snapshot(alice)[QStringLiteral("profile")], "display_name"), QStringLiteral("小艾"));
}

}

namespace prane::server::tests {

// Every endpoint, called with another account's token on this account's ids, reveals and changes
// nothing: what the owner reads before and after is the same.
TEST_P(Social, AnotherAccountsTokenOnTheseIdsRevealsAndChangesNothing)
{
    startService();
    const Account alice = account(QStringLiteral("alice"));
    const Account bob = account(QStringLiteral("bob"));
    const Account mallory = account(QStringLiteral("mallory"));
    const QString friendship = befriend(alice, bob);
    const QString event = lowerId();
    // This event is not marked private, so its title is hidden from mallory by the account
    // boundary and not by a visibility setting.
    ASSERT_EQ(batch(alice, { createOf(event, QStringLiteral("祕密會議")) }).status, 200);
    // Taken after the event was created, so a pull from here shows changes made later, such as a
    // completion that should not have gone through.
    const QString cursor = headCursor(alice);
    // This local name hides the fixture's snapshot() for the rest of the test, which is why
    // state() below reads the collaboration path with get().
    const QString snapshot = text(
        json(post(QStringLiteral("sync/snapshots"), AccountJSON::Object {}, alice.token)), "snapshot_id");
    const HttpTestResponse proposed = command(alice,
        { { QStringLiteral("kind"), QStringLiteral("propose_event") },
            { QStringLiteral("target_id"), friendship },
            { QStringLiteral("title"), QStringLiteral("兩人晚餐") },
            { QStringLiteral("note"), QStringLiteral("") },
            { QStringLiteral("scheduled_at"), timestampIn(3600) },
            { QStringLiteral("timezone"), QStringLiteral("UTC") } });
    // The proposal is left unanswered, so it is still at version 1 and open to being accepted or
    // cancelled when mallory tries.
    const QString shared = text(json(proposed), "target_id");
    // An invitation nobody has taken up, so that the attempt to revoke it has a live target.
    const QString invitation = text(json(command(alice,
                                        { { QStringLiteral("kind"), QStringLiteral("invite") },
                                            { QStringLiteral("share_schedule"), true } })),
        "target_id");
    const QString aliceId = service->userId(QStringLiteral("alice"));
    ASSERT_EQ(put(alice, QStringLiteral("profile/avatar"),
                  AccountJSON::Object { { QStringLiteral("image"), QString::fromLatin1(tinyJpeg.toBase64()) },
                      { QStringLiteral("upload_id"), lowerId().toUpper() },
                      { QStringLiteral("base_version"), QStringLiteral("0") } })
                  .status,
        200);

    // Joins the raw bodies of alice's reads into one byte string, so a single comparison covers
    // them all. It works as long as two reads with no change between them give the same bytes.
    const auto state = [&]() -> QByteArray {
        return get(QStringLiteral("collaboration"), alice.token).body
            + get(QStringLiteral("profile-services"), alice.token).body + pull(alice, cursor).body
            + get(QStringLiteral("preferences"), alice.token).body;
    };
    // Must come after the last setup step: anything alice changes later would look like mallory's
    // doing.
    const QByteArray before = state();

    // The cursor goes into a query string, where characters such as + and & have a meaning of
    // their own.
    const auto encoded
        = [](const QString& text) { return QString::fromLatin1(QUrl::toPercentEncoding(text)); };
    const QByteArray secret = "祕密會議";
    // The attempts are data, so one loop sends and judges them alike. The base versions are those
    // the objects have at this point, so a refusal cannot be put down to a stale number. The batch
    // is tried with mallory's generation and again with alice's, so knowing her generation does
    // not help. The first field names the attempt in a failure message.
    const struct {
        const char* what;
        QByteArray method;
        QString path;
        AccountJSON body;
    } attempts[] = {
        { "read the feed", "GET", QStringLiteral("sync/changes?cursor=") + encoded(cursor), {} },
        { "read the snapshot", "GET", QStringLiteral("sync/snapshots/") + snapshot, {} },
        { "complete the event", "POST", QStringLiteral("operations/batch"),
            AccountJSON::Object { { QStringLiteral("batch_id"), lowerId() },
                { QStringLiteral("data_generation"), mallory.generation },
                { QStringLiteral("timezone"), QStringLiteral("UTC") },
                { QStringLiteral("operations"),
                    AccountJSON::Array { operation(QStringLiteral("complete"), event, {}) } } } },
        { "in alice's generation", "POST", QStringLiteral("operations/batch"),
            AccountJSON::Object { { QStringLiteral("batch_id"), lowerId() },
                { QStringLiteral("data_generation"), alice.generation },
                { QStringLiteral("timezone"), QStringLiteral("UTC") },
                { QStringLiteral("operations"),
                    AccountJSON::Array { operation(QStringLiteral("complete"), event, {}) } } } },
        { "make it public", "PUT", QStringLiteral("events/") + event + QStringLiteral("/visibility"),
            AccountJSON::Object { { QStringLiteral("is_private"), false },
                { QStringLiteral("base_version"), QStringLiteral("1") } } },
        { "see the avatar", "GET", QStringLiteral("profiles/") + aliceId + QStringLiteral("/avatar"), {} },
        { "see the schedule", "GET",
            QStringLiteral("friends/") + friendship + QStringLiteral("/schedule?timezone=UTC"), {} },
        { "stop the sharing", "PUT", QStringLiteral("friends/") + friendship + QStringLiteral("/sharing"),
            AccountJSON::Object { { QStringLiteral("enabled"), false },
                { QStringLiteral("base_version"), QStringLiteral("1") } } },
        { "answer the shared event", "PUT",
            QStringLiteral("shared-events/") + shared + QStringLiteral("/my-response"),
            AccountJSON::Object { { QStringLiteral("status"), QStringLiteral("skipped") },
                { QStringLiteral("base_version"), QStringLiteral("1") } } },
        { "accept the shared event", "POST", QStringLiteral("collaboration/commands"),
            AccountJSON::Object { { QStringLiteral("operation_id"), lowerId() },
                { QStringLiteral("kind"), QStringLiteral("accept_event") },
                { QStringLiteral("target_id"), shared },
                { QStringLiteral("base_version"), QStringLiteral("1") } } },
        { "cancel the shared event", "POST", QStringLiteral("collaboration/commands"),
            AccountJSON::Object { { QStringLiteral("operation_id"), lowerId() },
                { QStringLiteral("kind"), QStringLiteral("cancel_event") },
                { QStringLiteral("target_id"), shared },
                { QStringLiteral("base_version"), QStringLiteral("1") } } },
        { "revoke the invitation", "POST", QStringLiteral("collaboration/commands"),
            AccountJSON::Object { { QStringLiteral("operation_id"), lowerId() },
                { QStringLiteral("kind"), QStringLiteral("revoke_invite") },
                { QStringLiteral("target_id"), invitation } } },
        { "end the friendship", "POST", QStringLiteral("collaboration/commands"),
            AccountJSON::Object { { QStringLiteral("operation_id"), lowerId() },
                { QStringLiteral("kind"), QStringLiteral("leave_friend") },
                { QStringLiteral("target_id"), friendship },
                { QStringLiteral("base_version"), QStringLiteral("1") } } },
        { "propose in the friendship", "POST", QStringLiteral("collaboration/commands"),
            AccountJSON::Object { { QStringLiteral("operation_id"), lowerId() },
                { QStringLiteral("kind"), QStringLiteral("propose_event") },
                { QStringLiteral("target_id"), friendship }, { QStringLiteral("title"), QStringLiteral("x") },
                { QStringLiteral("note"), QStringLiteral("") },
                { QStringLiteral("scheduled_at"), timestampIn(3600) },
                { QStringLiteral("timezone"), QStringLiteral("UTC") } } },
    };
    for (const auto& attempt : attempts) {
        // Rows with an empty body hold a null value, which is sent as no bytes at all and not as
        // the text null.
        const HttpTestResponse reply
            = send(attempt.method, attempt.path, attempt.body.isNull() ? QByteArray() : attempt.body.toJson(),
                { { "Authorization", "Bearer " + mallory.token } });
        // Several refusals are allowed because the attempts fail for different reasons. A 422 is
        // not among them: it would mean the request was malformed and had not tested access at
        // all.
        EXPECT_TRUE(reply.status == 403 || reply.status == 404 || reply.status == 409 || reply.status == 410)
            << attempt.what << ": " << reply.status << " " << reply.body.toStdString();
        // A refusal must not quote the title back either.
        EXPECT_FALSE(reply.body.contains(secret)) << attempt.what;
    }
    // Compared once after the loop, so it covers the attempts together; if it fails, it does not
    // say which one made the change.
    EXPECT_EQ(state(), before);
    // Mallory's own account shows nothing of alice's.
    EXPECT_FALSE(get(QStringLiteral("collaboration"), mallory.token).body.contains("兩人晚餐"));
    EXPECT_FALSE(pull(mallory, headCursor(mallory)).body.contains(secret));
}

// Two friends proposing at once through two processes of one database never pass the open limit.
TEST_P(Social, TheOpenSharedEventLimitHoldsWhenBothFriendsProposeAtOnce)
{
    startService();
    // A second server process on the first one's database. A lock held inside one process could
    // not keep the two apart, so the limit has to hold in the database.
    HostedService other(HostedService::Options { GetParam(), stagingBase, {} }, *service);
    ASSERT_TRUE(other.start()) << other.log().toStdString();
    const Account alice = account(QStringLiteral("alice"));
    const Account bob = account(QStringLiteral("bob"));
    const QString friendship = befriend(alice, bob);
    // Builds the request by hand because command() talks to the fixture's own service, while here
    // the caller picks the process. It checks nothing itself, so the threads below just bring back
    // replies.
    const auto propose = [&](const Account& who, const HostedService& through) {
        const AccountJSON body(AccountJSON::Object { { QStringLiteral("operation_id"), lowerId() },
            { QStringLiteral("kind"), QStringLiteral("propose_event") },
            { QStringLiteral("target_id"), friendship }, { QStringLiteral("title"), QStringLiteral("散步") },
            { QStringLiteral("note"), QStringLiteral("") }, { QStringLiteral("scheduled_at"), timestampIn(3600) },
            { QStringLiteral("timezone"), QStringLiteral("UTC") } });
        return HttpTestClient::request(QUrl(through.baseAddress() + QStringLiteral("collaboration/commands")),
            "POST", body.toJson(),
            { { "Authorization", "Bearer " + who.token }, { "Content-Type", "application/json" } });
    };
    // Both waiting and accepted events count as open; others, such as cancelled ones, are left
    // out. A reply without the list counts as empty, so the size check fails cleanly instead of
    // reading a missing value.
    const auto openEvents = [&] {
        QStringList open;
        for (const AccountJSON& event :
            snapshot(alice)[QStringLiteral("events")].arrayValue().value_or(AccountJSON::Array())) {
            const QString status = text(event, "status");
            if (status == QStringLiteral("pending_acceptance") || status == QStringLiteral("scheduled"))
                open << text(event, "id");
        }
        return open;
    };
    // Fills 49 of the 50 places one after another, so the race below is for the last one.
    for (int index = 0; index < 49; ++index)
        ASSERT_EQ(propose(alice, *service).status, 200);
    // One place left, and each friend proposes for it at once, through a process each; round after
    // round, one event cancelled between them.
    for (int round = 0; round < 12; ++round) {
        SCOPED_TRACE(round);
        // The async policy is needed: with the default one, both calls could be put off until
        // get() and run one after the other, with no race.
        auto fromAlice = std::async(std::launch::async, [&] { return propose(alice, *service); });
        auto fromBob = std::async(std::launch::async, [&] { return propose(bob, other); });
        // get() waits for both replies. A sum of 2 would mean 51 open events, and 0 that both were
        // turned away with a place still free.
        const int accepted = int(fromAlice.get().status == 200) + int(fromBob.get().status == 200);
        EXPECT_EQ(accepted, 1);
        const QStringList open = openEvents();
        // Checked against the stored events as well as the replies, and fatal because the next
        // step takes the first entry.
        ASSERT_EQ(open.size(), 50);
        // Brings the count from 50 back to 49 for the next round. The event may be either friend's
        // proposal; nobody has accepted it, so its version is still 1.
        const HttpTestResponse cancelled = command(alice,
            { { QStringLiteral("kind"), QStringLiteral("cancel_event") }, { QStringLiteral("target_id"), open.first() },
                { QStringLiteral("base_version"), QStringLiteral("1") } });
        ASSERT_EQ(cancelled.status, 200) << cancelled.body.toStdString();
    }
}

}
