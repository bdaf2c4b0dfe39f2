#pragma once

#include "testing/HostedService.h"
#include "testing/TestEnvironment.h"

#include "wire/AccountJSON.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDeadlineTimer>
#include <QThread>
#include <QUrlQuery>

#include <gtest/gtest.h>

namespace prane::server::tests {

using prane::testing::HostedService;
using prane::testing::HttpTestClient;
using prane::testing::HttpTestResponse;

inline const QString stagingBase = QStringLiteral("https://staging.divavozaz.test/v1/");

inline std::string engineName(const ::testing::TestParamInfo<HostedService::Engine>& info)
{
    return HostedService::engineName(info.param);
}

// A fixture per database engine: the service on SQLite, and on PostgreSQL.
class ServiceTest : public ::testing::TestWithParam<HostedService::Engine> {
protected:
    std::unique_ptr<HostedService> service;

    void startService(const QStringList& arguments = {}, const QString& publicUrl = stagingBase)
    {
        QString reason;
        if (!HostedService::available(GetParam(), &reason))
            GTEST_SKIP() << "PostgreSQL is not available here: " << reason.toStdString();
        service
            = std::make_unique<HostedService>(HostedService::Options { GetParam(), publicUrl, arguments });
        ASSERT_TRUE(service->start()) << service->log().toStdString();
    }

    void TearDown() override
    {
        if (service && service->isRunning())
            service->stop();
    }

    HttpTestResponse send(const QByteArray& method, const QString& path, const QByteArray& body = {},
        const QList<QPair<QByteArray, QByteArray>>& headers = {})
    {
        QList<QPair<QByteArray, QByteArray>> all = headers;
        if (!body.isEmpty())
            all.append(QPair<QByteArray, QByteArray>("Content-Type", "application/json"));
        return HttpTestClient::request(QUrl(service->baseAddress() + path), method, body, all);
    }

    HttpTestResponse post(const QString& path, const AccountJSON& body, const QByteArray& bearer = {})
    {
        QList<QPair<QByteArray, QByteArray>> headers;
        if (!bearer.isEmpty())
            headers.append(QPair<QByteArray, QByteArray>("Authorization", "Bearer " + bearer));
        return send("POST", path, body.toJson(), headers);
    }

    HttpTestResponse get(const QString& path, const QByteArray& bearer = {})
    {
        QList<QPair<QByteArray, QByteArray>> headers;
        if (!bearer.isEmpty())
            headers.append(QPair<QByteArray, QByteArray>("Authorization", "Bearer " + bearer));
        return send("GET", path, {}, headers);
    }

    static AccountJSON json(const HttpTestResponse& response) { return AccountJSON::parse(response.body); }
    static QString text(const AccountJSON& value, const char* key)
    {
        return value[QString::fromLatin1(key)].stringValue().value_or(QString());
    }

    struct Started {
        QString challengeId;
        QUrl authorizeUrl;
        QString verifier;
        // Where the browser is sent back to; nothing listens there in these tests.
        QString returnAddress;
    };

    // A loopback return address, as the app's listener gives it; none for the app's URL scheme.
    Started startChallenge(const QString& installation = QStringLiteral("INSTALLATION-1"),
        std::optional<QString> returnAddress = HostedService::loopbackReturn)
    {
        Started started;
        started.verifier = QUuid::createUuid().toString(QUuid::Id128) + QStringLiteral("verifier");
        started.returnAddress = returnAddress.value_or(QString());
        const QByteArray digest
            = QCryptographicHash::hash(started.verifier.toUtf8(), QCryptographicHash::Sha256).toHex();
        AccountJSON::Object body { { QStringLiteral("device_id"), installation },
            { QStringLiteral("app_version"), QStringLiteral("0.7.0") },
            { QStringLiteral("device_name"), QStringLiteral("study-pc") },
            { QStringLiteral("verifier_digest"), QString::fromLatin1(digest) } };
        if (returnAddress)
            body.insert(QStringLiteral("redirect_uri"), *returnAddress);
        const HttpTestResponse reply = post(QStringLiteral("auth/apple/web/start"), body);
        EXPECT_EQ(reply.status, 200) << reply.body.toStdString();
        started.challengeId = text(json(reply), "challenge_id");
        started.authorizeUrl = QUrl(text(json(reply), "authorize_url"));
        return started;
    }

    // The whole browser sign-in; the session record, or null.
    AccountJSON signIn(const QString& name, const QString& password,
        const QString& installation = QStringLiteral("INSTALLATION-1"))
    {
        const AccountJSON redeemed = service->webSignIn(
            [&](const QString& path, const AccountJSON& body) {
                const HttpTestResponse reply = post(path, body);
                return reply.status == 200 ? json(reply) : AccountJSON();
            },
            name, password, installation);
        if (redeemed.isNull())
            return {};
        const HttpTestResponse session = post(QStringLiteral("auth/apple/sessions"), redeemed);
        return session.status == 200 ? json(session) : AccountJSON();
    }
};

inline const QString accountPassword = QStringLiteral("correct horse");

inline QString timestampIn(qint64 seconds)
{
    return QDateTime::currentDateTimeUtc().addSecs(seconds).toString(
        QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzzZ"));
}

inline QString lowerId() { return QUuid::createUuid().toString(QUuid::WithoutBraces); }

inline AccountJSON operation(const QString& kind, const QString& eventId, AccountJSON::Object payload,
    std::optional<QString> baseVersion = std::nullopt)
{
    AccountJSON::Object members { { QStringLiteral("operation_id"), lowerId() },
        { QStringLiteral("event_id"), eventId }, { QStringLiteral("kind"), kind },
        { QStringLiteral("origin"), QStringLiteral("mac_app") },
        { QStringLiteral("occurred_at"), timestampIn(0) },
        { QStringLiteral("payload"), AccountJSON(payload) } };
    if (baseVersion)
        members.insert(QStringLiteral("base_version"), *baseVersion);
    return AccountJSON(members);
}

inline AccountJSON createOf(const QString& eventId, const QString& title, qint64 inSeconds = 3600)
{
    return operation(QStringLiteral("create"), eventId,
        { { QStringLiteral("title"), title }, { QStringLiteral("note"), QStringLiteral("") },
            { QStringLiteral("scheduled_at"), timestampIn(inSeconds) },
            { QStringLiteral("allow_past"), true } });
}

inline QString codeOf(const HttpTestResponse& response)
{
    return AccountJSON::parse(response.body)[QStringLiteral("error")][QStringLiteral("code")]
        .stringValue()
        .value_or(QString());
}

// Signed-in accounts and their requests, for the tests of what accounts keep.
class AccountsTest : public ServiceTest {
protected:
    struct Account {
        QByteArray token;
        QString generation;
    };

    Account account(const QString& name)
    {
        if (service->userId(name).isEmpty())
            service->addUser(name, accountPassword);
        const AccountJSON session = signIn(name, accountPassword);
        return { text(session, "access_token").toUtf8(), text(session, "data_generation") };
    }

    HttpTestResponse batch(const Account& who, const AccountJSON::Array& operations, QString batchId = {},
        std::optional<QString> generation = std::nullopt)
    {
        if (batchId.isEmpty())
            batchId = lowerId();
        return post(QStringLiteral("operations/batch"),
            AccountJSON::Object { { QStringLiteral("batch_id"), batchId },
                { QStringLiteral("data_generation"), generation.value_or(who.generation) },
                { QStringLiteral("timezone"), QStringLiteral("Asia/Taipei") },
                { QStringLiteral("operations"), operations } },
            who.token);
    }

    HttpTestResponse pull(const Account& who, const QString& cursor)
    {
        return get(
            QStringLiteral("sync/changes?cursor=") + QString::fromLatin1(QUrl::toPercentEncoding(cursor)),
            who.token);
    }

    // The cursor of the account's head, from a fresh snapshot's last page.
    QString headCursor(const Account& who)
    {
        const QString snapshot = text(
            json(post(QStringLiteral("sync/snapshots"), AccountJSON::Object {}, who.token)), "snapshot_id");
        AccountJSON page = json(get(QStringLiteral("sync/snapshots/") + snapshot, who.token));
        while (page[QStringLiteral("next_page_cursor")].stringValue())
            page = json(get(QStringLiteral("sync/snapshots/") + snapshot + QStringLiteral("?page_cursor=")
                    + QString::fromLatin1(
                        QUrl::toPercentEncoding(*page[QStringLiteral("next_page_cursor")].stringValue())),
                who.token));
        return text(page, "sync_cursor");
    }

    // The feed from `start` to the head: how often each operation's activity appears. A gap in seq
    // fails the test.
    QHash<QString, int> activitiesInFeed(const Account& who, const QString& start)
    {
        QHash<QString, int> activities;
        QString cursor = start;
        qint64 expected = 0;
        for (bool more = true; more;) {
            const AccountJSON page = json(pull(who, cursor));
            const AccountJSON::Array list
                = page[QStringLiteral("changes")].arrayValue().value_or(AccountJSON::Array());
            for (const AccountJSON& change : list) {
                const qint64 seq = text(change, "seq").toLongLong();
                if (expected != 0) {
                    EXPECT_EQ(seq, expected) << "a gap in the log";
                }
                expected = seq + 1;
                if (text(change, "entity_type") == u"activity")
                    activities[text(change, "entity_id")] += 1;
            }
            more = page[QStringLiteral("has_more")].boolValue().value_or(false);
            cursor = text(page, "next_cursor");
        }
        return activities;
    }
};

// A POST from any thread, on a connection of its own.
inline HttpTestResponse postTo(
    const QString& base, const QByteArray& token, const QString& path, const AccountJSON& body)
{
    return HttpTestClient::request(QUrl(base + path), "POST", body.toJson(),
        { { "Content-Type", "application/json" }, { "Authorization", "Bearer " + token } });
}

}
