#pragma once

#include "testing/CloudDoubleBackend.h"
#include "testing/CloudServiceDouble.h"
#include "wire/AccountJSON.h"

#include <QHash>
#include <QMap>
#include <QSet>

#include <cstdint>
#include <functional>

namespace prane::testing {

// One request below the base path, as the double's HTTP server hands it over.
struct DoubleRequest {
    QByteArray method;
    // Below the base, without the query: "auth/refresh", "sync/snapshots/<id>".
    QByteArray path;
    // Without "?"; empty and `hasQuery` false when there is none.
    QByteArray query;
    bool hasQuery = false;
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;

    QByteArray header(QByteArrayView name) const;
    // The value of one query item, percent-decoded strictly ("+" stays "+"); empty when absent.
    std::optional<QString> queryItem(QStringView name) const;
};

struct DoubleReply {
    int status = 200;
    QByteArray body;
    QByteArray contentType = "application/json";
};

// A refusal thrown by a handler; becomes {"error":{"code":...}} with the status.
struct DoubleRefusal {
    int status;
    QString code;
};

// The service's state and endpoints, single-threaded: CloudServiceDouble calls it under its mutex,
// and its control methods work on this state directly.
class CloudDoubleService {
    friend class CloudServiceDouble;

public:
    explicit CloudDoubleService(const CloudServiceDouble::Options& options);
    ~CloudDoubleService();

    void setBaseAddress(const QString& base) { m_baseAddress = base; }
    DoubleReply handle(const DoubleRequest& request);

    // The double's clock: the real time moved by the offset CloudServiceDouble's control sets.
    Date now() const;

    struct Event {
        QString id;
        std::int64_t version = 1;
        QString title;
        std::optional<QString> note;
        QString status; // "active", "completed", "skipped", "legacy_missed"
        QString scheduledAt;
        QString originalAt;
        QString createdAt;
        QString updatedAt;
        // "original_at", "created_at" or "updated_at" as changeEvent() was given them: null
        // leaves the member out.
        AccountJSON::Object forcedTimestamps;
        // eventRecord()'s text as published with the event's last change: a snapshot takes it as
        // it is rather than building and encoding every record again.
        QByteArray recordText = {};
    };
    struct Change {
        std::int64_t seq = 0;
        QString entityType; // "event", "activity", "tombstone"
        QString entityId;
        AccountJSON payload;
        // The payload's text, encoded once for every page that carries it; empty for null.
        QByteArray payloadText = {};
    };
    struct Snapshot {
        QString id;
        QString userId;
        QString dataGeneration;
        std::int64_t head = 0;
        QList<QByteArray> items; // encoded event records
        Date created;
        QHash<QString, int> pageCursors; // page cursor -> offset
    };
    struct Cursor {
        QString userId;
        QString dataGeneration;
        std::int64_t position = 0;
        Date issued;
    };
    struct Friendship {
        QString id;
        QString firstUser; // the inviter
        QString secondUser;
        std::int64_t version = 1;
        QString other(const QString& user) const { return user == firstUser ? secondUser : firstUser; }
        bool has(const QString& user) const { return user == firstUser || user == secondUser; }
    };
    struct Share {
        std::int64_t version = 1;
        bool enabled = false;
    };
    struct Invitation {
        QString id;
        QString code;
        QString inviter;
        bool shareSchedule = false;
        Date expires;
    };
    struct SharedEvent {
        QString id;
        QString friendshipId;
        QString creator;
        QString title;
        QString note;
        QString scheduledAt;
        QString status; // "pending_acceptance", "scheduled", "declined", "cancelled"
        std::int64_t version = 1;
        QHash<QString, QString> personalStatus; // by user id
    };
    struct Visibility {
        std::int64_t version = 1;
        bool isPrivate = false;
    };
    struct Deletion {
        QString id;
        QString receipt;
        QString status;
        QString userId;
    };
    struct Account {
        QString userId;
        QString subject;
        QString dataGeneration;
        QMap<QString, Event> events; // by id
        QList<Change> changes; // seq 1... of this generation
        QSet<QString> deletedEvents;
        QHash<QString, Visibility> visibility; // by event id
        QString displayName;
        QString bio;
        std::int64_t avatarVersion = 0;
        QByteArray avatarImage; // base64 text; empty without a picture
        bool avatarUpload = true;
        bool profileServices = true;
        bool collaboration = true;
        QString deletionId;
        bool endlessFeed = false;
        bool loopingSnapshots = false;
        // Event records as appendRawChange() was given them, by id: snapshots carry these texts in
        // place of the event's own record until the event changes again.
        QMap<QString, QByteArray> rawEvents;
    };
    struct Device {
        QString id;
        QString userId;
        QString installationId;
    };
    struct Challenge {
        QString id;
        QString rawNonce;
        QString installationId;
        std::optional<QString> clientId;
        Date expires;
        bool used = false;
    };
    struct WebChallenge {
        QString id;
        QString verifierDigest;
        QString installationId;
        Date expires;
        QString subject; // set by the browser step
        QString sessionCode; // set by the redeem
        bool redeemed = false;
        bool signedIn = false;
    };

    // The account and device a bearer token authorises; throws 401 otherwise.
    struct Caller {
        Account* account;
        Device* device;
    };

private:
    DoubleReply route(const DoubleRequest& request);
    // The profile endpoints whose paths carry an identifier; empty for other paths.
    std::optional<DoubleReply> routeProfile(const DoubleRequest& request);

    // Sign-in, sessions, account.
    DoubleReply createChallenge(const DoubleRequest& request);
    DoubleReply signIn(const DoubleRequest& request);
    DoubleReply startWebSignIn(const DoubleRequest& request);
    DoubleReply redeemWebSignIn(const DoubleRequest& request);
    DoubleReply requestDeletion(const DoubleRequest& request);
    DoubleReply deletionStatus(const DoubleRequest& request);

    // An endpoint the service answers, authorisation included.
    DoubleReply handOver(const DoubleRequest& request);

    // Profile services.
    DoubleReply profileServices(const DoubleRequest& request);
    DoubleReply avatar(const DoubleRequest& request, const QString& userId);
    DoubleReply uploadAvatar(const DoubleRequest& request);
    DoubleReply removeAvatar(const DoubleRequest& request);
    DoubleReply setSharing(const DoubleRequest& request, const QString& friendshipId);
    DoubleReply schedule(const DoubleRequest& request, const QString& friendshipId);
    DoubleReply setVisibility(const DoubleRequest& request, const QString& eventId);
    DoubleReply respond(const DoubleRequest& request, const QString& sharedEventId);
    DoubleReply weather(const DoubleRequest& request);
    Caller profileCaller(const DoubleRequest& request);
    Friendship& memberFriendship(const Account& account, const QString& friendshipId);

    // Collaboration.
    DoubleReply collaboration(const DoubleRequest& request);
    DoubleReply command(const DoubleRequest& request);
    DoubleReply resolveInvitation(const DoubleRequest& request);
    DoubleReply applyCommand(Account& account, const AccountJSON::Object& command);
    Caller collaborationCaller(const DoubleRequest& request);
    QString makeFriends(
        const QString& inviter, const QString& invitee, bool inviterShares, bool inviteeShares);

    // Sync.
    DoubleReply postBatch(const DoubleRequest& request);
    DoubleReply changes(const DoubleRequest& request);
    DoubleReply createSnapshot(const DoubleRequest& request);
    DoubleReply snapshotPage(const DoubleRequest& request, const QString& snapshotId);
    void appendChange(
        Account& account, const QString& type, const QString& entityId, const AccountJSON& payload);
    QString issueCursor(const Account& account, std::int64_t position);
    static AccountJSON eventRecord(const Event& event);
    // Appends the changed event's record to the feed and keeps its text with the event.
    void publishEvent(Account& account, Event& event);

    Caller authorise(const DoubleRequest& request);
    Account& accountForSubject(const QString& subject);
    Account* findAccount(const QString& subject);
    const Account* findAccount(const QString& subject) const;
    // A new session of the account's installation at the service, whose device (made there where it
    // is new) the double records too.
    CloudDoubleBackend::Session openSession(const Account& account, const QString& installationId);
    AccountJSON sessionReply(const Account& account, const CloudDoubleBackend::Session& session) const;
    void addScope(AccountJSON::Object& reply) const;

    CloudServiceDouble::Options m_options;
    std::unique_ptr<CloudDoubleBackend> m_backend;
    QString m_baseAddress;
    double m_clockOffset = 0;

    QHash<QString, Account> m_accounts; // by user id
    QHash<QString, QString> m_userBySubject;
    QHash<QString, Device> m_devices; // by device id
    QHash<QString, Challenge> m_challenges;
    QHash<QString, WebChallenge> m_webChallenges;
    QHash<QString, QString> m_webChallengeByCode;
    QHash<QString, Deletion> m_deletions; // by deletion id
    QHash<QString, QString> m_deletionByReceipt;
    QHash<QString, Snapshot> m_snapshots;
    QHash<QString, Cursor> m_cursors;
    QHash<QString, Friendship> m_friendships;
    QHash<QString, Share> m_shares; // friendship id + "\n" + owner id
    QHash<QString, Invitation> m_invitations; // by code
    QHash<QString, SharedEvent> m_sharedEvents;

    // Dedupe tables: the first outcome of each key.
    QHash<QString, DoubleReply> m_signIns; // login_request_id
    QHash<QString, QString> m_deletionRequests; // deletion_request_id -> deletion id
    QHash<QString, DoubleReply> m_batches; // user id + batch_id
    QHash<QString, DoubleReply> m_uploads; // user id + upload_id
    QHash<QString, DoubleReply> m_commands; // user id + operation_id
};

// The value of a header, by case-insensitive name; empty when absent.
QByteArray headerValue(const QList<QPair<QByteArray, QByteArray>>& headers, QByteArrayView name);

// The control surface under "/_double/" (`request.path` below it), for the executable.
DoubleReply handleControl(CloudServiceDouble& owner, const DoubleRequest& request);

// Reply and body helpers shared by the endpoint files.
namespace DoubleWire {
    [[noreturn]] void refuse(int status, const char* code);
    DoubleReply json(const AccountJSON& body, int status = 200);
    DoubleReply error(int status, const QString& code);
    // The body as a JSON object, or 415/422; a request must carry the JSON content type.
    AccountJSON::Object objectBody(const DoubleRequest& request);
    // Refuses a body where none belongs.
    void noBody(const DoubleRequest& request);
    QString string(const AccountJSON::Object& object, const QString& key);
    std::optional<QString> optionalString(const AccountJSON::Object& object, const QString& key);
    bool boolean(const AccountJSON::Object& object, const QString& key);
    // Signed 64-bit decimal text: optional sign, ASCII digits.
    std::optional<std::int64_t> decimal(const QString& text);
    // The outcome first stored under `key`, refusals included; `apply` runs only for a new key.
    DoubleReply once(
        QHash<QString, DoubleReply>& outcomes, const QString& key, const std::function<DoubleReply()>& apply);
    QString newId();
    // 43 base64url characters from 32 random bytes.
    QString newToken();
    QString timestamp(Date date);
    // Client timestamps: UTC with exactly three fraction digits and "Z".
    std::optional<Date> parseClientTimestamp(const QString& text);
}

}
