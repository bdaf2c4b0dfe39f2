/*
 * Maps one of two environments to the names, paths and addresses that depend on it. The value
 * comes from the bundle or from stored text, and the other methods are plain functions of it.
 * Staging gets its own data folder, session service and notification prefix, so the two
 * environments don't mix their data.
 */
#include "cloud/environment/CloudEnvironment.h"

#include "platform/Bundle.h"

namespace prane {

CloudEnvironment CloudEnvironment::current() { return of(Bundle::main()); }

CloudEnvironment CloudEnvironment::of(const Bundle& bundle)
{
    const std::optional<QString> environment = bundle.stringValue(QStringLiteral("DivavOzazEnvironment"));
    // A missing setting compares unequal to the text, so it gives legacy, as does any other
    // spelling.
    return environment == QLatin1String("staging") ? staging : legacy;
}

std::optional<CloudEnvironment> CloudEnvironment::fromRawValue(const QString& rawValue)
{
    // Unlike of(), unknown text is not taken as legacy: the caller gets nullopt and has to decide.
    // The texts match those of rawValue(), so a value survives the round trip.
    if (rawValue == QLatin1String("legacy"))
        return CloudEnvironment(legacy);
    if (rawValue == QLatin1String("staging"))
        return CloudEnvironment(staging);
    return std::nullopt;
}

QString CloudEnvironment::rawValue() const
{
    return m_value == staging ? QStringLiteral("staging") : QStringLiteral("legacy");
}

QString CloudEnvironment::dataFilePath() const
{
    return m_value == staging ? QStringLiteral("DivavOzazStaging/planner.json")
                              : QStringLiteral("DivavOzaz/planner.json");
}

QString CloudEnvironment::serviceNote() const
{
    return m_value == staging
        ? QStringLiteral("Staging 測試服務・透過 HTTPS 同步，不需 Tailscale。測試資料與日常版本分開保存。")
        : QStringLiteral("開發測試版，手機與電腦需開啟 Tailscale 私人網路。");
}

QString CloudEnvironment::stagingBaseAddress()
{
    // Empty when the setting is missing. It is read from the main bundle, even for an environment
    // made by of() from another one.
    return Bundle::main().stringValue(QStringLiteral("DivavOzazStagingBaseURL")).value_or(QString());
}

QString CloudEnvironment::developmentBaseAddress()
{
    return Bundle::main().stringValue(QStringLiteral("DivavOzazDevelopmentBaseURL")).value_or(QString());
}

QString CloudEnvironment::endpoint(const QString& legacy) const
{
    return m_value == staging ? stagingBaseAddress() : legacy;
}

QString CloudEnvironment::sessionService(const QString& bundleIdentifier) const
{
    // The environment comes last: "a.b" gives "a.b.session-v1" in legacy and
    // "a.b.session-v1.staging" in staging.
    return scopedName(sessionServiceWithoutEnvironment(bundleIdentifier));
}

QString CloudEnvironment::sessionServiceWithoutEnvironment(const QString& bundleIdentifier)
{
    return bundleIdentifier + QStringLiteral(".session-v1");
}

QString CloudEnvironment::scopedName(const QString& name) const
{
    return m_value == staging ? name + QStringLiteral(".staging") : name;
}

QString CloudEnvironment::label() const
{
    return m_value == staging ? QStringLiteral("CloudStaging") : QStringLiteral("CloudQA");
}

QString CloudEnvironment::notificationPrefix() const
{
    // Neither prefix begins with the other, so a search by prefix finds the notifications of one
    // environment only.
    return m_value == staging ? QStringLiteral("divavozaz.staging.event.")
                              : QStringLiteral("divavozaz.event.");
}

}
