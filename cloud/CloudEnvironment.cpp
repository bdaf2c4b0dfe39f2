/*
 * Chooses between two service instances, from a bundle's setting or from a raw value, and derives
 * the names and texts that differ between them. current() is of() on the main bundle, and
 * fromRawValue() accepts exactly what rawValue() returns.
 */
#include "cloud/CloudEnvironment.h"

#include "platform/Bundle.h"

namespace prane {

CloudEnvironment CloudEnvironment::current() { return of(Bundle::main()); }

CloudEnvironment CloudEnvironment::of(const Bundle& bundle)
{
    const std::optional<QString> environment = bundle.stringValue(QStringLiteral("DivavOzazEnvironment"));
    // A missing setting is an empty optional, which equals no text, so it gives legacy just as an
    // unknown name does.
    return environment == QLatin1String("staging") ? staging : legacy;
}

std::optional<CloudEnvironment> CloudEnvironment::fromRawValue(const QString& rawValue)
{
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
        : QStringLiteral("開發測試版，手機與 Mac 需開啟 Tailscale 私人網路。");
}

QString CloudEnvironment::stagingBaseAddress()
{
    // Empty when the bundle has no such setting.
    return Bundle::main().stringValue(QStringLiteral("DivavOzazStagingBaseURL")).value_or(QString());
}

}
