#pragma once

#include <QString>

#include <optional>

namespace prane {

class Bundle;

// The instance of the service the build talks to, and the names kept apart per instance.
class CloudEnvironment {
public:
    enum Value { legacy, staging };

    constexpr CloudEnvironment(Value value)
        : m_value(value)
    {
    }

    // Staging exactly when the main bundle's "DivavOzazEnvironment" is the text "staging"; read anew
    // at every call.
    static CloudEnvironment current();
    static CloudEnvironment of(const Bundle& bundle);
    // Only the two raw values, compared case-sensitively.
    static std::optional<CloudEnvironment> fromRawValue(const QString& rawValue);

    constexpr Value value() const { return m_value; }
    QString rawValue() const;
    // The planner data file, relative to the user's data folder.
    QString dataFilePath() const;
    // The explanation of the service shown to the user.
    QString serviceNote() const;
    // The service's base address: the given one (the development service's) in legacy, the
    // staging service's in staging.
    QString endpoint(const QString& legacy) const;
    // The keychain service of the session record.
    QString sessionService(const QString& bundleIdentifier) const;
    // The session service without an environment (the legacy one).
    static QString sessionServiceWithoutEnvironment(const QString& bundleIdentifier);
    // A name kept apart per environment: unchanged in legacy, with ".staging" in staging.
    QString scopedName(const QString& name) const;
    QString label() const;
    // Prefix of the system notification identifiers for the account's events.
    QString notificationPrefix() const;

    // The base addresses of the two services, build settings in the main bundle.
    static QString stagingBaseAddress();
    static QString developmentBaseAddress();

    constexpr bool operator==(const CloudEnvironment&) const = default;

private:
    Value m_value;
};

}
