#pragma once

#include "account/AccountWire.h"
#include "wire/AccountJSON.h"

#include <QString>
#include <QUrl>

#include <qcoro/qcorotask.h>

namespace prane {

class Bundle;

// The browser sign-in with the staging service, or with a service the user hosts: the verifier stays
// in memory, only its digest is sent to start; the user signs in at the authorize page in the
// browser; the redirect back into the app is checked; the challenge is then redeemed with the
// verifier. Its result is the body with which AccountClient::signIn opens the session.
class BrowserLogin {
public:
    // The URL scheme of the redirect back into the app.
    static constexpr auto callbackScheme = "divavozaz-auth-staging";

    // Build settings, from the manifest beside the base addresses.
    struct Settings {
        QString stagingBaseAddress; // "DivavOzazStagingBaseURL"
        QString authorizeHost; // "DivavOzazAppleAuthorizeHost"
        QString clientID; // "DivavOzazWebClientID"
        // "DivavOzazServiceAddressSetting": the base address is the user's, and the service names
        // its own authorize page (on the base's scheme, host and port) and web client id.
        bool hostedService = false;

        static Settings fromBundle(const Bundle& bundle);
    };

    struct Started {
        QUrl authorizeURL;
        QString challengeID;
    };

    // Accepts only the exact staging base address (https, its host, no port, user, password, query
    // or fragment), or with a hosted service a valid ServiceAddress. Throws AccountClientError::invalidEndpoint. Without a wire the default one is
    // used; the settings come from the main bundle unless given.
    explicit BrowserLogin(const QUrl& endpoint, AccountWire wire = {});
    BrowserLogin(const QUrl& endpoint, AccountWire wire, Settings settings);

    const QUrl& endpoint() const { return m_endpoint; }
    // The build's web client id; with a hosted service, empty (the service names it).
    const QString& clientID() const { return m_settings.clientID; }
    // The "redirect_uri" Apple's authorize address must carry.
    QString expectedRedirect() const;

    // 32 random bytes in base64url without padding: 43 characters.
    static QString makeVerifier();
    // Whether a URL handed to the app is meant for a waiting browser sign-in at all.
    static bool isCallback(const QString& url);

    // With a hosted service, `returnAddress` is the app's loopback listener, where the service sends
    // the browser back with a one-time code, and `deviceName` is shown on the authorize page.
    QCoro::Task<Started> start(QString deviceID, QString appVersion, QString verifier,
        QString returnAddress = {}, QString deviceName = {}) const;
    // Throws AccountClientError::invalidResponse unless the URL is exactly the callback of the
    // started challenge.
    void validateCallback(const QUrl& url, const QString& challengeID) const;
    // The same for the URL as the app received it, its host compared as written.
    void validateCallback(const QString& url, const QString& challengeID) const;
    // The one-time code of the address the browser brought to the loopback listener at
    // `returnAddress`: exactly "<returnAddress>?challenge_id=<id>&code=<43 base64url characters>".
    // Throws AccountClientError::invalidResponse for anything else.
    static QString loopbackCode(
        const QString& address, const QString& returnAddress, const QString& challengeID);
    // The service's reply, unchanged, once its "challenge_id" is the given one. `code` is the loopback
    // return's, when the sign-in came back that way.
    QCoro::Task<AccountJSON> redeem(QString challengeID, QString verifier, QString code = {}) const;

private:
    QUrl m_endpoint;
    AccountWire m_wire;
    Settings m_settings;
};

}
