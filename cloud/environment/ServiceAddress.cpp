/*
 * Checks the address of a hosted service, keeps it in the user defaults and derives names from it.
 * check() returns either a URL or the sentence for the first rule broken. stored() runs the same
 * check again on what it reads, because store() writes its text unchecked.
 */
#include "cloud/environment/ServiceAddress.h"

#include "account/AccountConfiguration.h"
#include "platform/Bundle.h"
#include "platform/UserDefaults.h"
#include "wire/SHA256Digest.h"

namespace prane {

namespace {

    const QString storedKey = QStringLiteral("DivavOzaz.serviceAddress");

}

ServiceAddress::Checked ServiceAddress::check(const QString& text)
{
    const QString trimmed = text.trimmed();
    // An empty problem means valid, so each refusal needs a text.
    const auto refuse = [](const QString& problem) { return Checked { {}, problem }; };
    if (trimmed.isEmpty())
        return refuse(QStringLiteral("請輸入服務位址，例如 https://planner.example.org/v1/。"));
    const QUrl url(trimmed, QUrl::StrictMode);
    // "planner.example.org/v1/" is relative and stops here; "localhost:8080/v1/" parses with
    // "localhost" as its scheme and is refused by the scheme check below.
    if (!url.isValid() || url.isRelative())
        return refuse(QStringLiteral("這不是完整的網址，請以 https:// 開頭。"));
    const QString scheme = url.scheme().toLower();
    if (scheme != QLatin1String("https") && scheme != QLatin1String("http"))
        return refuse(QStringLiteral("服務位址須以 https:// 開頭。"));
    if (url.host().isEmpty())
        return refuse(QStringLiteral("服務位址缺少主機名稱。"));
    if (!url.userInfo().isEmpty() || trimmed.section(u'/', 2, 2).contains(u'@'))
        return refuse(QStringLiteral("服務位址不可包含帳號或密碼。"));
    if (url.hasQuery() || url.hasFragment())
        return refuse(QStringLiteral("服務位址不可包含查詢（?）或片段（#）。"));
    if (scheme == QLatin1String("http") && !AccountConfiguration::isLoopbackHost(url.host()))
        return refuse(QStringLiteral("只有這台電腦上的服務（localhost、127.0.0.1）可以用 http://；其他主機請用 https://。"));
    // The last slash matters when paths are resolved against the address: "service" on ".../v1/"
    // gives ".../v1/service", but on ".../v1" it would replace "v1".
    if (!url.path(QUrl::FullyEncoded).endsWith(QLatin1String("/v1/")))
        return refuse(QStringLiteral("服務位址的路徑須以 /v1/ 結尾，例如 https://planner.example.org/v1/。"));
    return { url, {} };
}

bool ServiceAddress::settingEnabled(const Bundle& bundle)
{
    return bundle.boolValue(QStringLiteral("DivavOzazServiceAddressSetting")).value_or(false);
}

QString ServiceAddress::stored(const UserDefaults& defaults)
{
    const QString address = defaults.stringValue(storedKey).value_or(QString());
    const Checked checked = check(address);
    // Returns the encoded form of the parsed URL, which can differ from the stored text; a missing
    // or no longer valid address gives an empty string.
    return checked.valid() ? checked.url.toString(QUrl::FullyEncoded) : QString();
}

void ServiceAddress::store(UserDefaults& defaults, const QString& address)
{
    // An empty address removes the entry, so no empty text is left stored.
    if (address.isEmpty())
        defaults.removeObject(storedKey);
    else
        defaults.setValue(storedKey, address);
}

QString ServiceAddress::key(const QString& address)
{
    return SHA256Digest::hash(address.toUtf8()).hexText().left(16);
}

QString ServiceAddress::scopedName(const QString& name, const QString& address)
{
    return name + QStringLiteral(".service-") + key(address);
}

}
