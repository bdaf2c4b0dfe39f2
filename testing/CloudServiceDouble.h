#pragma once

#include "wire/AccountJSON.h"
#include "wire/Date.h"

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QRecursiveMutex>
#include <QString>
#include <QUrl>

#include <memory>
#include <optional>

class QThread;

namespace prane::testing {

class CloudDoubleService;
class CloudDoubleHttpServer;

// A stand-in for the account service on loopback, for cloud tests and development builds.
//
// It listens on 127.0.0.1 only, on a thread of its own, and serves the service under
// "http://127.0.0.1:<port>/v1/". Behind its front runs divavozaz-server's own code
// (CloudDoubleBackend), in this process, on a database of the double's own and on the double's
// clock, with the service's rules, refusals and HTTP body limits (docs/service.md). So a client test
// through the double is a test against the service, with the hooks below to set up what a test needs.
//
// What the front keeps, because the service does not do it or does it only for the whole service:
// - In-app sign-in (with an identity token): the service is its own identity provider and refuses
//   it. The token "dev:<subject>:<nonce>" is accepted when <nonce> is the lower-case hex SHA-256 of
//   the challenge's "raw_nonce" (identityToken() makes one); any non-empty "authorization_code"
//   passes. The subject picks the account: two subjects, two users, each written to the service under
//   the same ids, with the subject as its account name. The service opens every session.
// - The browser sign-in's start and redeem: the service's authorize address is its own password
//   page, where the staging build checks for the identity provider's host. The authorize address
//   carries the challenge id as "state"; completeWebChallenge() (or POST
//   /_double/web-challenges/<id>/complete {"subject"}) stands in for the browser and answers the
//   callback address.
// - Account deletion: the service deletes at once; the client's "pending" and "processing" need
//   setDeletionStatus(). At "completed" the account is removed at the service too.
// - Feature switches: the service's hold for the whole service; setFeatures() switches one account,
//   whose requests the service then answers as it would with those switches.
// - Sync faults and cursors: the front gives cursors of its own for the service's, so that
//   expireCursors() can end them (the service's are log positions that expire only by retention);
//   setSyncFaults() answers in the service's place.
//
// Control: every public method below, and for the executable the same over HTTP under "/_double/"
// (outside the base path, so a client can never reach it): see CloudDoubleControl.cpp. The control
// methods work under the mutex, beside the front's code of their area (CloudDoubleService.cpp,
// CloudDoubleSync.cpp); those that change what the service holds write through CloudDoubleBackend.
//
// Choices of the front:
// - Identifiers it makes (users, data generations, challenges, deletions) are lower-case UUID text.
// - In-app challenges live `challengeLifetime` seconds and are used up by the first sign-in that
//   succeeds; a failed sign-in leaves the challenge usable. Expired or used challenges get 409
//   "CHALLENGE_EXPIRED_OR_USED" (never 401). A repeated "login_request_id" replays the first outcome.
// - Web challenges live `challengeLifetime` seconds. Redeeming before the browser step gets 409
//   "CHALLENGE_PENDING"; a wrong verifier 422 "INVALID_VERIFIER"; a second redeem or an expired
//   challenge 409 "CHALLENGE_EXPIRED_OR_USED". The redeem reply is {"challenge_id",
//   "web_session_code"}, which signs in once when posted to "auth/apple/sessions".
// - A bad identity token gets 422 "INVALID_IDENTITY_TOKEN"; a malformed body 422 "INVALID_INPUT"; a
//   body without the JSON content type 415 "UNSUPPORTED_MEDIA_TYPE".
// - Account deletion: one deletion per account; every request answers its ticket (status "pending"
//   until setDeletionStatus()); "confirm" must be true. The receipt keeps answering after
//   "completed", and the subject then signs in to a new account.
// - The weather's source is a stand-in: 21.4 and "partlycloudy_day" every hour.
// - Request targets are logged and matched by faults exactly as sent: the client's own
//   percent-encoding is kept, "+" stays literal, and query values are decoded strictly.
// - Faults: `delay` and the drops after applying run the request first; `hold` keeps the request
//   unapplied until releaseHeld(); `endlessBody` streams until the client closes the connection. A
//   request whose connection drops before any answer byte is sent again once by Qt's HTTP stack, so
//   a drop meant to reach the caller needs a count of 2 or more.
class CloudServiceDouble {
public:
    struct Scope {
        QString productId;
        QString environment;
    };

    struct Options {
        // 0 picks a free port.
        quint16 port = 0;
        // Given a scope, every reply the client checks for one carries "scope".
        std::optional<Scope> scope;
        double accessTokenLifetime = 3600;
        double challengeLifetime = 300;
        // Sync: page sizes, and how long a cursor or a snapshot stays usable before 410.
        int changesPageSize = 50;
        int snapshotPageSize = 50;
        double snapshotLifetime = 24 * 3600;
        // Browser sign-in: what the authorize address must carry.
        QString authorizeHost = QStringLiteral("appleid.apple.com");
        QString webClientId = QStringLiteral("app.divavozaz.desk.web.staging");
        // The staging base the redirect address is built on; empty means the double's own base.
        QString stagingBaseAddress;
    };

    // One request as it arrived (control requests are not logged).
    struct RecordedRequest {
        QByteArray method;
        // The path and query as received, from the leading "/" on.
        QByteArray target;
        QList<QPair<QByteArray, QByteArray>> headers;
        QByteArray body;
        QByteArray header(QByteArrayView name) const;
    };

    // A session as the service issued it, for tests that need one without going through sign-in.
    struct Session {
        QString accessToken;
        QString refreshToken;
        QString userId;
        QString deviceId;
        QString dataGeneration;
    };

    // A fault for the next `count` requests whose method and path match. The path pattern is a
    // regular expression matched against the target below the base, query included (for example
    // "^operations/batch$" or "^sync/changes\\?").
    struct Fault {
        enum class Kind {
            reply, // answer `status` with `body` (any bytes) and `contentType`; nothing is applied
            upperCaseIds, // apply, then answer with every UUID of the reply in upper case
            delay, // apply, then answer after `delayMilliseconds`
            redirect, // answer `status` (302 unless a 3xx is given) with "Location: `location`"; nothing is
                      // applied
            hold, // keep the request, unapplied and unanswered, until releaseHeld()
            dropBeforeApplying, // close the connection without applying or answering
            dropAfterApplying, // apply, then close without answering
            dropInAnswer, // apply, send the head and half of the body, then close
            endlessBody, // answer `status` with a chunked body that never ends: `body` (spaces when
                         // empty) again and again, every `delayMilliseconds`, as fast as the
                         // connection takes it when 0; nothing is applied
        };
        Kind kind = Kind::reply;
        QByteArray method; // empty: any
        QString pathPattern; // empty: any
        int count = 1;
        int status = 500;
        QByteArray body;
        QByteArray contentType = "application/json";
        int delayMilliseconds = 0;
        QByteArray location;
    };

    CloudServiceDouble();
    explicit CloudServiceDouble(Options options);
    ~CloudServiceDouble();
    CloudServiceDouble(const CloudServiceDouble&) = delete;
    CloudServiceDouble& operator=(const CloudServiceDouble&) = delete;

    // Starts listening; false when the port cannot be had.
    bool start();
    void stop();
    bool isListening() const { return m_port != 0; }
    quint16 port() const { return m_port; }
    // "http://127.0.0.1:<port>/v1/".
    QString baseAddress() const;
    QUrl baseUrl() const { return QUrl(baseAddress()); }

    // "dev:<subject>:<sha256 hex of rawNonce>".
    static QString identityToken(const QString& subject, const QString& rawNonce);
    // Completes the browser step of a web challenge for `subject`; answers the callback address
    // "divavozaz-auth-staging://callback?challenge_id=<id>", or empty for an unknown challenge.
    QString completeWebChallenge(const QString& challengeId, const QString& subject);

    // Accounts and sessions. An unknown subject gets a new account where one is made.
    QString addUser(const QString& subject);
    QString userId(const QString& subject) const;
    QString deviceId(const QString& subject, const QString& installationId) const;
    QString dataGeneration(const QString& subject) const;
    Session createSession(const QString& subject, const QString& installationId);
    void expireAccessTokens(const QString& subject);
    void revokeSessions(const QString& subject);
    // "pending", "processing" or "completed" for the account's deletion.
    void setDeletionStatus(const QString& subject, const QString& status);
    void forgetDedupeEntries();

    // Sync. A new data generation starts the account's events and change log afresh.
    QString bumpDataGeneration(const QString& subject);
    // Every cursor and snapshot the account was given so far answers 410 from now on.
    void expireCursors(const QString& subject);
    // Another device's change: creates the event (status "active", scheduled now) or changes the
    // members given ("title", "note", "scheduled_at", "status"), and appends it to the change log. As a
    // fault, "original_at", "created_at" and "updated_at" given are written as they are, and a null
    // one is left out.
    void changeEvent(const QString& subject, const QString& eventId, const AccountJSON& members);
    // Faults of the feed: "has_more" is always true (each read, another device acts once more, so
    // every page holds a change); snapshot pages never end, their cursors taking turns between two
    // texts and every page bringing a new event. Once the loop is off, its page cursors go on from
    // the page they were given on.
    void setSyncFaults(const QString& subject, bool endlessFeed, bool loopingSnapshots);
    // Another device's deletion: the event goes, and a tombstone follows in the feed.
    void deleteEvent(const QString& subject, const QString& eventId);
    // A change exactly as given, whatever the contract allows, for a client's handling of records
    // it cannot take: appended to the feed with the next "seq" (a null payload is left out). An
    // "event" payload is also what snapshots carry for that id until the event changes again;
    // changeEvent() then goes on from the record it replaced.
    void appendRawChange(const QString& subject, const QString& entityType, const QString& entityId,
        const AccountJSON& payload);
    // The account's record of an event as the feed carries it; null when there is none.
    AccountJSON event(const QString& subject, const QString& eventId) const;
    // The cursor the device acknowledged last; empty before any.
    QString acknowledgedCursor(const QString& subject, const QString& installationId) const;

    // Profile services and collaboration, answered for this account as the service answers with the
    // switches off: 404 "PROFILE_SERVICES_DISABLED" (the weather too) or "COLLABORATION_DISABLED";
    // without avatar upload the upload gets 403.
    void setFeatures(const QString& subject, bool avatarUpload, bool profileServices, bool collaboration);
    // Makes two accounts friends as an accepted invitation would; answers the friendship id.
    QString befriend(const QString& inviter, const QString& invitee, bool inviterShares, bool inviteeShares);

    // The double's clock, on which every lifetime runs; starts at the real time.
    Date now() const;
    void advanceClock(double seconds);
    void setClock(Date now);

    QList<RecordedRequest> requests() const;
    void clearRequests();

    void addFault(const Fault& fault);
    void clearFaults();
    int heldCount() const;
    // Connections accepted since the start.
    int connections() const;
    // Closes every open connection, as a server does with kept-alive ones that idle.
    void closeConnections();
    // Endless bodies whose connection is still open, and the bytes they sent so far.
    int openEndlessBodies() const;
    qint64 endlessBodyBytes() const;
    // Applies and answers every held request.
    void releaseHeld();

private:
    friend class CloudDoubleHttpServer;

    Options m_options;
    // Recursive: one control method may call another.
    mutable QRecursiveMutex m_mutex;
    std::unique_ptr<CloudDoubleService> m_service;
    QThread* m_thread = nullptr;
    CloudDoubleHttpServer* m_server = nullptr;
    quint16 m_port = 0;
    QList<RecordedRequest> m_requests;
    QList<Fault> m_faults;
    int m_heldCount = 0;
    int m_connections = 0;
    int m_openEndlessBodies = 0;
    qint64 m_endlessBodyBytes = 0;
};

}
