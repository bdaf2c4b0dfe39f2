/*
 * Checks the service's base address and the app version while the settings are being built, so an
 * object that exists has passed each check. The constructor parses the address first, then tests
 * its parts in turn. A failed check leaves through refuse(), which throws the same invalidEndpoint
 * error whichever one it was.
 */
#include "account/AccountConfiguration.h"

#include "account/AccountClientError.h"

namespace prane {

namespace {

    [[noreturn]] void refuse() { throw AccountClientError(AccountClientError::invalidEndpoint); }

    // The authority as written, between "//" and the path: QUrl drops an empty user ("https://@host/").
    QStringView writtenAuthority(QStringView text)
    {
        const qsizetype start = text.indexOf(u"//");
        if (start < 0)
            return {};
        QStringView rest = text.mid(start + 2);
        const qsizetype end = rest.indexOf(u'/');
        return end < 0 ? rest : rest.left(end);
    }

}

AccountConfiguration::AccountConfiguration(const QString& endpoint, const QString& appVersion,
    Allowances allowances, std::optional<AccountScope> scope)
    : m_endpoint(endpoint, QUrl::StrictMode)
    , m_appVersion(appVersion)
    , m_allowLegacyUnboundSession(allowances.allowLegacyUnboundSession)
    , m_scope(std::move(scope))
{
    if (!m_endpoint.isValid() || m_endpoint.isRelative())
        refuse();
    if (m_endpoint.host().isEmpty())
        refuse();
    if (writtenAuthority(endpoint).contains(u'@') || !m_endpoint.userInfo().isEmpty() || m_endpoint.hasQuery()
        || m_endpoint.hasFragment())
        refuse();
    if (!endpointText().endsWith(u'/'))
        refuse();
    QString path = m_endpoint.path(QUrl::FullyDecoded);
    if (path.endsWith(u'/'))
        path.chop(1);
    // "/" was chopped to nothing and is refused; "/a/" became "/a", whose two characters pass.
    if (path.size() < 2)
        refuse();
    if (m_appVersion.isEmpty())
        refuse();
    const QString scheme = m_endpoint.scheme();
    const bool loopbackHTTP = allowances.allowLoopbackHTTP && scheme == QLatin1String("http")
        && isLoopbackHost(m_endpoint.host());
    if (scheme != QLatin1String("https") && !loopbackHTTP)
        refuse();
}

bool AccountConfiguration::isLoopbackHost(const QString& host)
{
    return host == QLatin1String("127.0.0.1") || host == QLatin1String("localhost");
}

}
