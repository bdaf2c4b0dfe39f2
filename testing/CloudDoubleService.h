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

    // A cursor the double gave in place of the service's: expireCursors() forgets it, and the
    // service, which cannot read it, then answers 410.
    struct Cursor {
        QString userId;
        QString serviceCursor;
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
        CloudDoubleBackend::Features features;
        QString deletionId;
        bool endlessFeed = false;
        bool loopingSnapshots = false;
        // The snapshots the account made, and those expireCursors() ended.
        QSet<QString> snapshots;
        QSet<QString> expiredSnapshots;
        // The page cursors setSyncFaults()' loop gave, each with the page cursor it stands for (none:
        // the first page).
        QHash<QString, std::optional<QString>> loopCursors;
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


private:
    DoubleReply route(const DoubleRequest& request);

    // Sign-in, sessions, account.
    DoubleReply createChallenge(const DoubleRequest& request);
    DoubleReply signIn(const DoubleRequest& request);
    DoubleReply startWebSignIn(const DoubleRequest& request);
    DoubleReply redeemWebSignIn(const DoubleRequest& request);
    DoubleReply requestDeletion(const DoubleRequest& request);
    DoubleReply deletionStatus(const DoubleRequest& request);

    // An endpoint the service answers, authorisation included, with the caller's switches.
    DoubleReply handOver(const DoubleRequest& request);
    // Sync through the service, with the account's faults and the double's own cursors.
    DoubleReply changes(const DoubleRequest& request, Account& account);
    DoubleReply createSnapshot(const DoubleRequest& request, Account& account);
    DoubleReply snapshotPage(const DoubleRequest& request, Account& account, const QString& snapshotId);
    // The double's cursor for one the service gave.
    QString issueCursor(const Account& account, const QString& serviceCursor);

    // The account a bearer token authorises, where it does.
    Account* caller(const DoubleRequest& request);
    // The caller, or 401.
    Account& authorise(const DoubleRequest& request);
    Account& accountForSubject(const QString& subject);
    Account* findAccount(const QString& subject);
    const Account* findAccount(const QString& subject) const;
    AccountJSON sessionReply(const Account& account, const CloudDoubleBackend::Session& session) const;
    void addScope(AccountJSON::Object& reply) const;

    CloudServiceDouble::Options m_options;
    std::unique_ptr<CloudDoubleBackend> m_backend;
    QString m_baseAddress;
    double m_clockOffset = 0;

    QHash<QString, Account> m_accounts; // by user id
    QHash<QString, QString> m_userBySubject;
    QHash<QString, Challenge> m_challenges;
    QHash<QString, WebChallenge> m_webChallenges;
    QHash<QString, QString> m_webChallengeByCode;
    QHash<QString, Deletion> m_deletions; // by deletion id
    QHash<QString, QString> m_deletionByReceipt;
    QHash<QString, Cursor> m_cursors; // by the double's text

    // Dedupe tables: the first outcome of each key.
    QHash<QString, DoubleReply> m_signIns; // login_request_id
    QHash<QString, QString> m_deletionRequests; // deletion_request_id -> deletion id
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
