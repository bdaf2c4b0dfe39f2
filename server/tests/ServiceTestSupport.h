#pragma once

#include "testing/HostedService.h"

#include "wire/AccountJSON.h"

#include <QCryptographicHash>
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
        service = std::make_unique<HostedService>(HostedService::Options { GetParam(), publicUrl, arguments });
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
    };

    Started startChallenge(const QString& installation = QStringLiteral("INSTALLATION-1"))
    {
        Started started;
        started.verifier = QUuid::createUuid().toString(QUuid::Id128) + QStringLiteral("verifier");
        const QByteArray digest
            = QCryptographicHash::hash(started.verifier.toUtf8(), QCryptographicHash::Sha256).toHex();
        const HttpTestResponse reply = post(QStringLiteral("auth/apple/web/start"),
            AccountJSON::Object { { QStringLiteral("device_id"), installation },
                { QStringLiteral("app_version"), QStringLiteral("0.7.0") },
                { QStringLiteral("verifier_digest"), QString::fromLatin1(digest) } });
        EXPECT_EQ(reply.status, 200) << reply.body.toStdString();
        started.challengeId = text(json(reply), "challenge_id");
        started.authorizeUrl = QUrl(text(json(reply), "authorize_url"));
        return started;
    }

    // The whole browser sign-in; the session record, or null.
    AccountJSON signIn(const QString& name, const QString& password,
        const QString& installation = QStringLiteral("INSTALLATION-1"))
    {
        const Started started = startChallenge(installation);
        const QString callback = service->signInAsBrowser(started.authorizeUrl, name, password);
        if (callback != QStringLiteral("divavozaz-auth-staging://callback?challenge_id=") + started.challengeId)
            return {};
        const HttpTestResponse redeemed = post(QStringLiteral("auth/apple/web/redeem"),
            AccountJSON::Object { { QStringLiteral("challenge_id"), started.challengeId },
                { QStringLiteral("verifier"), started.verifier } });
        if (redeemed.status != 200)
            return {};
        const HttpTestResponse session = post(QStringLiteral("auth/apple/sessions"), json(redeemed));
        return session.status == 200 ? json(session) : AccountJSON();
    }
};

}
