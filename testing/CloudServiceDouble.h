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
// "http://127.0.0.1:<port>/v1/". State lives in memory: per account (keyed by the sign-in subject)
// and per device (one per account and installation "device_id"). It is strict about what arrives:
// a missing or mistyped member, a body without "Content-Type: application/json", a body on a GET or
// DELETE, a missing or wrong bearer token, or a JSON number where decimal text belongs is refused
// with {"error":{"code":...}}, so that a client fault fails a test.
//
// Test credentials:
// - In-app sign-in: the identity token "dev:<subject>:<nonce>" is accepted when <nonce> is the
//   lower-case hex SHA-256 of the challenge's "raw_nonce" (identityToken() makes one). Any non-empty
//   "authorization_code" passes. The subject picks the account: two subjects, two users.
// - Browser sign-in: the authorize address carries the challenge id as "state"; a stand-in browser
//   calls completeWebChallenge() (or POST /_double/web-challenges/<id>/complete {"subject"}) and
//   gets the callback address back.
//
// Control: every public method below, and for the executable the same over HTTP under "/_double/"
// (outside the base path, so a client can never reach it): see CloudDoubleControl.cpp. The control
// methods work on the service's state under the mutex; each stands beside the endpoints of its area
// (CloudDoubleService.cpp, CloudDoubleSync.cpp, CloudDoubleProfile.cpp, CloudDoubleCollaboration.cpp).
//
// What stays the double's own rather than the service's, and why:
// - In-app sign-in (E1, E2 with an identity token): the service is its own identity provider and
//   refuses it; the client's in-app flow is tested with the double's test tokens.
// - The browser sign-in's start and redeem (E3, E4): the service's authorize address is its own
//   password page, where the staging build checks for the identity provider's host;
//   completeWebChallenge() stands in for the browser.
// - Account deletion (E8, E9): the service deletes at once; the client's "pending" and
//   "processing" need setDeletionStatus(). Feature switches: the service's hold for the whole
//   service, setFeatures() switches one account.
// - Sync, collaboration and profile services but the weather, one block: schedules and the
//   visibility document read the events sync writes, avatars and schedules the friendships
//   collaboration writes. Its hooks write what the service never writes itself (a deleted event,
//   where the service's snapshots read events in place; raw records; forced timestamps), and its
//   cursors expire at will, where the service's are log positions that expire only by retention.
//
// Choices where the service's contract leaves things open:
// - Identifiers the double makes (users, devices, data generations, challenges, snapshots, shared
//   events, invitations, friendships, deletions) are lower-case UUID text; client identifiers are
//   kept as opaque text and echoed exactly.
// - The device id is a service-made UUID, stable per (user, installation "device_id").
// - Sessions are divavozaz-server's (see below): an access token lives `accessTokenLifetime`
//   seconds of the double's clock; a refresh rotates both tokens, and the same (refresh_token,
//   refresh_request_id) pair replays the renewal while it is the session's latest.
// - In-app challenges live `challengeLifetime` seconds (five minutes) and are used up by the first
//   sign-in that succeeds; a failed sign-in leaves the challenge usable. Expired or used challenges
//   get 409 "CHALLENGE_EXPIRED_OR_USED" (never 401). A repeated "login_request_id" replays the first
//   outcome.
// - Web challenges live `challengeLifetime` seconds. Redeeming before the browser step gets 409
//   "CHALLENGE_PENDING"; a wrong verifier 422 "INVALID_VERIFIER"; a second redeem or an expired
//   challenge 409 "CHALLENGE_EXPIRED_OR_USED". The redeem reply is {"challenge_id",
//   "web_session_code"}, which signs in once when posted to "auth/apple/sessions".
// - A bad identity token gets 422 "INVALID_IDENTITY_TOKEN"; a malformed body 422 "INVALID_INPUT"; a
//   body without the JSON content type 415 "UNSUPPORTED_MEDIA_TYPE"; an unknown path 404
//   "NOT_FOUND"; a bad bearer token 401 "UNAUTHENTICATED".
// - Account deletion: one deletion per account; every request answers its ticket (status "pending"
//   until setDeletionStatus()); "confirm" must be true. At "completed" the account and its sessions
//   are gone and the subject signs in to a new account; the receipt keeps answering.
// - Sync: a batch is checked whole before any of it is applied, all or nothing. Malformed batches
//   get 422 "INVALID_INPUT"; an unknown event 404 "EVENT_NOT_FOUND"; the planning window runs from
//   the start of today to the start of the day after tomorrow in the batch "timezone", on the
//   double's clock at receipt. "created_at" and "updated_at" are the receipt time. An edit, complete
//   or skip without "base_version" is not version-checked; "BASE_VERSION_EXPIRED" is never sent.
//   Every accepted operation appends its event change, then an "activity" change {"id": the
//   operation_id, "event_id", "action": the kind}. Cursors hold "/", "+" and "="; an unknown,
//   expired (`cursorLifetime`) or other-generation cursor, and an expired snapshot, get 410
//   "CURSOR_EXPIRED" or "SNAPSHOT_EXPIRED" (`snapshotLifetime`); a snapshot of another account 404.
//   The service itself never deletes events nor sets "legacy_missed": changeEvent() and
//   deleteEvent() do, as another device would. A new data generation starts with no events,
//   changes or snapshots; preferences and profile stay.
// - Renewal (E5), "me" (E6), sign-out (E7), the sync acknowledgement (E14), the preferences (E15,
//   E16) and the weather (E25) are answered by divavozaz-server's own endpoints
//   (CloudDoubleBackend), in this process on a database of the double's own, with its HTTP server's
//   body limits (413 "PAYLOAD_TOO_LARGE"). The double signs in and opens each session there; every
//   other endpoint authorises through them.
// - Profile services: versions are decimal text; the avatar document starts at "0" without a
//   picture; an avatar upload needs a JPEG of at most 1 MiB in strict base64 and a string base
//   version (null is a conflict); "upload_id" replays. Avatars are served to the user and friends,
//   others get 404. A schedule covers today and tomorrow in the given zone: the friend's events of
//   any status, private ones left out, when the friend shares; "common" lists the pair's pending
//   and scheduled shared events. A response to a shared event does not move its version; a stale
//   base gets "VERSION_CONFLICT", an event that is not "scheduled" 409 "RESPONSE_NOT_ALLOWED".
//   The weather is the service's relay of a stand-in source: 21.4 and "partlycloudy_day" every hour.
// - Collaboration: refusals use 404, 409 and 422 only, as the contract suggests per command; at
//   most 5 open invitations per user (valid 24 hours, single use, twelve-character codes) and 50
//   open shared events per friendship; "SHARED_HISTORY_LIMIT" is never sent. Leaving a friendship
//   removes its share records and shared events. Resolving an invitation is a pure read; an
//   unknown, used, revoked or expired code gets 404 "INVITE_UNAVAILABLE". A repeated
//   "operation_id" replays the stored result, refusals included.
// - Dedupe tables (sign-in, refresh, deletion, batch, preference, upload and command keys) keep
//   the first outcome, refusals included (for batches and commands also a malformed body's), for
//   the double's lifetime; forgetDedupeEntries() drops them.
// - Request targets are logged and routed exactly as sent: the client's own percent-encoding is
//   kept, "+" stays literal, and query values are decoded strictly (no "+" as space).
// - Faults: `delay` and the drops after applying run the request first; `hold` keeps the request
//   unapplied until releaseHeld(); `endlessBody` streams until the client closes the connection.
//   setSyncFaults() makes the feed or the snapshots of an account endless. A request whose connection drops before any answer byte is sent
//   again once by Qt's HTTP stack, so a drop meant to reach the caller needs a count of 2 or more.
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
        double cursorLifetime = 7 * 24 * 3600;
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
    // Every cursor and snapshot of the account answers 410 from now on.
    void expireCursors(const QString& subject);
    // Another device's change: creates the event (status "active") or changes the members given
    // ("title", "note", "scheduled_at", "status"), and appends it to the change log. As a fault,
    // "original_at", "created_at" and "updated_at" given are sent as they are from then on, and a
    // null one is left out.
    void changeEvent(const QString& subject, const QString& eventId, const AccountJSON& members);
    // Faults of the feed: "has_more" is always true (at the head another device acts once more, so
    // every page holds a change); snapshot pages never end, their cursors taking turns between two
    // texts and every page bringing a new event.
    void setSyncFaults(const QString& subject, bool endlessFeed, bool loopingSnapshots);
    // Another device's deletion: a tombstone.
    void deleteEvent(const QString& subject, const QString& eventId);
    // A change exactly as given, whatever the contract allows, for a client's handling of records
    // it cannot take: appended to the feed with the next "seq" (a null payload is left out). An
    // "event" payload is also what snapshots carry for that id until the event changes again.
    void appendRawChange(const QString& subject, const QString& entityType, const QString& entityId,
        const AccountJSON& payload);
    // The account's record of an event as the feed carries it; null when there is none.
    AccountJSON event(const QString& subject, const QString& eventId) const;
    // The cursor the device acknowledged last; empty before any.
    QString acknowledgedCursor(const QString& subject, const QString& installationId) const;

    // Profile services and collaboration. Switched off, profile services (and the weather) or
    // collaboration answer 404 "NOT_ENABLED"; without avatar upload the upload gets 403.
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
