/*
 * Sends HTTP requests to the service double and turns each reply into a plain value that a test
 * can inspect. A request starts in start(), finish() waits for it and copies it into a
 * DoubleAnswer, and call() joins the two for post(), put(), get() and signIn(). A test that must
 * act while a request is pending uses start() and finish() separately.
 */
#pragma once

#include "testing/CloudServiceDouble.h"
#include "testing/TestEnvironment.h"
#include "wire/AccountJSON.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

#include <gtest/gtest.h>

namespace prane::testing {

// A plain HTTP caller of the double, as a client would be: only "Content-Type" with a body and
// "Authorization" with a token.
struct DoubleAnswer {
    // Stays 0 when no HTTP status arrived, since the missing attribute converts to 0; `error` then
    // tells what happened.
    int status = 0;
    QNetworkReply::NetworkError error = QNetworkReply::NoError;
    QByteArray body;
    QList<QPair<QByteArray, QByteArray>> headers;
    AccountJSON json() const { return AccountJSON::parseResponseBody(body); }
    QString code() const
    {
        return json()[QStringLiteral("error")][QStringLiteral("code")].stringValue().value_or(QString());
    }
    QString text(const QString& key) const { return json()[key].stringValue().value_or(QString()); }
};

class DoubleCaller {
public:
    explicit DoubleCaller(QString base)
        : m_base(std::move(base))
    {
    }

    // Returns without waiting. The reply is a child of `m_network`, so this object must outlive
    // it. An absent body sends no content type, while a present but empty one still does.
    QNetworkReply* start(const QByteArray& method, const QString& path,
        const std::optional<QByteArray>& body = {}, const QString& token = {})
    {
        QNetworkRequest request(QUrl(m_base + path));
        // Keeps a 302 visible to the test; Qt would otherwise be free to follow it and report the
        // target's answer.
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
        request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
        request.setTransferTimeout(30000);
        if (body)
            request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArray("application/json"));
        if (!token.isEmpty())
            request.setRawHeader("Authorization", "Bearer " + token.toLatin1());
        return m_network.sendCustomRequest(request, method, body.value_or(QByteArray()));
    }

    // Takes over the reply: everything is copied out before deleteLater(), and the caller must not
    // use the pointer afterwards. The 60 s wait exceeds the 30 s transfer timeout, so a stalled
    // transfer normally ends as a reply error first.
    static DoubleAnswer finish(QNetworkReply* reply)
    {
        EXPECT_TRUE(waitUntil([reply] { return reply->isFinished(); }, 60000)) << "no answer";
        DoubleAnswer answer;
        answer.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        answer.error = reply->error();
        answer.body = reply->readAll();
        answer.headers = reply->rawHeaderPairs();
        reply->deleteLater();
        return answer;
    }

    DoubleAnswer call(const QByteArray& method, const QString& path,
        const std::optional<QByteArray>& body = {}, const QString& token = {})
    {
        return finish(start(method, path, body, token));
    }

    DoubleAnswer post(const QString& path, const AccountJSON& body, const QString& token = {})
    {
        return call("POST", path, body.toJson(), token);
    }
    DoubleAnswer put(const QString& path, const AccountJSON& body, const QString& token = {})
    {
        return call("PUT", path, body.toJson(), token);
    }
    DoubleAnswer get(const QString& path, const QString& token = {}) { return call("GET", path, {}, token); }

    // A challenge, then the in-app sign-in, for `subject` on installation `installation`; the session reply.
    DoubleAnswer signIn(
        const QString& subject, const QString& installation = QStringLiteral("INSTALLATION-1"))
    {
        const DoubleAnswer challenge = post(QStringLiteral("auth/apple/challenges"),
            AccountJSON::Object { { QStringLiteral("platform"), "macos" },
                { QStringLiteral("device_id"), installation }, { QStringLiteral("app_version"), "0.7.0" } });
        EXPECT_EQ(challenge.status, 200) << challenge.body.constData() << int(challenge.error);
        // The token is built from this challenge's own nonce, and the login request id is fresh on
        // each call.
        return post(QStringLiteral("auth/apple/sessions"),
            AccountJSON::Object {
                { QStringLiteral("challenge_id"), challenge.text(QStringLiteral("challenge_id")) },
                { QStringLiteral("login_request_id"),
                    QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper() },
                { QStringLiteral("identity_token"),
                    CloudServiceDouble::identityToken(subject, challenge.text(QStringLiteral("raw_nonce"))) },
                { QStringLiteral("authorization_code"), "code" },
            });
    }

    QNetworkAccessManager& network() { return m_network; }

private:
    QString m_base;
    QNetworkAccessManager m_network;
};

}
