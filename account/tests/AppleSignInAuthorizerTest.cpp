/*
 * Drives the authorizer with a provider that answers when the test chooses, then checks which
 * provider the platform picks. A challenge's JSON goes into authorize, which turns it into a
 * request to the provider; the callback brings back a credential or an error, and awaitTask hands
 * that to the test. The first test keeps one authorisation open across several checks, and the
 * second rewrites Info.json and the environment as it goes, so the order of steps matters in both.
 */
#include "AccountTestSupport.h"

#include "account/AppleSignInAuthorizer.h"
#include "platform/Bundle.h"
#include "wire/SHA256Digest.h"

#include "testing/TestEnvironment.h"

using namespace prane;
using namespace prane::testing;

namespace {

// Keeps each request and finishes it when the test says so.
class ScriptedProvider final : public AppleIDAuthorizationProvider {
public:
    QList<AppleIDAuthorizationRequest> requests;
    // Overwritten by each request, so it belongs to the latest one.
    std::function<void(Outcome)> finish;

    void perform(const AppleIDAuthorizationRequest& request, std::function<void(Outcome)> finishWith) override
    {
        requests << request;
        finish = std::move(finishWith);
    }
};

AccountJSON challenge(const AccountJSON& rawNonce, const AccountJSON& challengeID)
{
    AccountJSON::Object members;
    if (!rawNonce.isNull())
        members.insert(QStringLiteral("raw_nonce"), rawNonce);
    if (!challengeID.isNull())
        members.insert(QStringLiteral("challenge_id"), challengeID);
    return members;
}

}

TEST(AppleSignInAuthorizer, AsksForTheChallengeAndReturnsTheCredential)
{
    auto owned = std::make_unique<ScriptedProvider>();
    // The authorizer takes ownership on the next line; this reference still reaches the provider,
    // but only while the authorizer lives.
    ScriptedProvider& provider = *owned;
    AppleSignInAuthorizer authorizer(std::move(owned));

    // A numeric nonce and a missing challenge id are both refused before the provider is asked, as
    // the empty request list below shows.
    for (const AccountJSON& refused :
        { challenge(5, QStringLiteral("c")), challenge(QStringLiteral("n"), {}) })
        EXPECT_EQ(accountErrorOf([&] { awaitTask(authorizer.authorize(refused)); }),
            AccountClientError::invalidResponse);
    EXPECT_TRUE(provider.requests.isEmpty());

    // A QCoro task runs at once up to its first suspension, so the request is already recorded
    // when authorize returns, before any event loop turns.
    auto running
        = authorizer.authorize(challenge(QStringLiteral("raw-nonce"), QStringLiteral("challenge-1")));
    ASSERT_EQ(provider.requests.size(), 1);
    const AppleIDAuthorizationRequest& request = provider.requests[0];
    EXPECT_EQ(request.state, QStringLiteral("challenge-1"));
    // The provider gets the hash of the raw nonce, not the nonce itself: 32 digest bytes in hex
    // make 64 characters.
    EXPECT_EQ(request.nonce, SHA256Digest::hash("raw-nonce").hexText());
    EXPECT_EQ(request.nonce.size(), 64);
    EXPECT_TRUE(request.requestedScopes.isEmpty());
    EXPECT_TRUE(authorizer.isAuthorizing());

    // A second authorisation while one runs fails at once; the first goes on.
    try {
        awaitTask(authorizer.authorize(challenge(QStringLiteral("n"), QStringLiteral("c"))));
        ADD_FAILURE() << "no error";
    } catch (const AuthorizationError& error) {
        EXPECT_EQ(error.code(), AuthorizationError::notHandled);
    }

    AppleIDCredential credential;
    credential.state = QStringLiteral("challenge-1");
    credential.identityToken = QByteArrayLiteral("token");
    credential.authorizationCode = QByteArrayLiteral("code");
    // Copied so that the same callback can be called again after the authorisation has ended.
    const auto finish = provider.finish;
    finish({ credential, nullptr });
    EXPECT_EQ(awaitTask(running), credential);
    EXPECT_FALSE(authorizer.isAuthorizing());
    // A late callback changes nothing.
    finish({ std::nullopt, std::make_exception_ptr(AuthorizationError(AuthorizationError::failed)) });
    EXPECT_FALSE(authorizer.isAuthorizing());

    // The user closes the sheet: the platform's cancellation comes through unchanged; a credential
    // of another kind is refused.
    auto cancelled = authorizer.authorize(challenge(QString(), QString()));
    provider.finish(
        { std::nullopt, std::make_exception_ptr(AuthorizationError(AuthorizationError::canceled)) });
    try {
        awaitTask(cancelled);
        ADD_FAILURE() << "no error";
    } catch (const AuthorizationError& error) {
        EXPECT_EQ(error.code(), AuthorizationError::canceled);
    }
    auto otherKind = authorizer.authorize(challenge(QString(), QString()));
    // With neither a credential nor an error to pass on, the authorizer has to fail with an error
    // of its own.
    provider.finish({ std::nullopt, nullptr });
    EXPECT_EQ(accountErrorOf([&] { awaitTask(otherKind); }), AccountClientError::invalidResponse);
}

TEST(AppleSignInAuthorizer, ThisDesktopOffersTheBrowserInstead)
{
    const QString folder = makeTemporaryFolder(QStringLiteral("bundle"));
    const Bundle bundle(folder);
    const QUrl loopback(QStringLiteral("http://127.0.0.1:8080/v1/"));
    // The authorizer is local to the lambda, so the task is awaited here, before it is destroyed.
    const auto signInWith = [](std::unique_ptr<AppleIDAuthorizationProvider> provider) {
        AppleSignInAuthorizer authorizer(std::move(provider));
        return awaitTask(authorizer.authorize(challenge(QStringLiteral("raw"), QStringLiteral("c"))));
    };

    writeFile(folder + QStringLiteral("/Info.json"), "{}");
    try {
        signInWith(AppleSignInAuthorizer::platformProvider(bundle, loopback));
        ADD_FAILURE() << "no error";
    } catch (const AuthorizationError& error) {
        // Cancellation would read as the user's own choice, so a missing provider must report
        // another code.
        EXPECT_NE(error.code(), AuthorizationError::canceled);
        EXPECT_TRUE(error.description().contains(QStringLiteral("瀏覽器")));
    }

    // The development provider only for a build that asks for it, against a loopback service.
    writeFile(folder + QStringLiteral("/Info.json"), R"({"DivavOzazSignInDouble": true})");
    EXPECT_THROW(signInWith(AppleSignInAuthorizer::platformProvider(
                     bundle, QUrl(QStringLiteral("https://service.test/v1/")))),
        AuthorizationError);
    qputenv("PRANE_SIGN_IN_SUBJECT", "tester");
    const AppleIDCredential credential
        = signInWith(AppleSignInAuthorizer::platformProvider(bundle, loopback));
    // Cleared before the last check, which expects the fallback subject when the variable is
    // absent.
    qunsetenv("PRANE_SIGN_IN_SUBJECT");
    EXPECT_EQ(credential.state, QStringLiteral("c"));
    EXPECT_EQ(credential.identityToken, "dev:tester:" + SHA256Digest::hash("raw").hexText().toUtf8());
    EXPECT_EQ(DevelopmentAppleIDProvider::subjectFromEnvironment(), QStringLiteral("developer"));
}
