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
    // The staging service's base address, a build setting in the main bundle.
    static QString stagingBaseAddress();

    constexpr bool operator==(const CloudEnvironment&) const = default;

private:
    Value m_value;
};

}
