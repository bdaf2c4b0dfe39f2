#pragma once

#include "ui-kit/quick/QuickCategory.h"
#include "wire/AccountJSON.h"

#include <QList>
#include <QString>

namespace prane {

// The synced preferences: the quick-arrangement categories and the colour theme. The same JSON
// object travels to the service, comes back in its answers and is stored in the state file.
struct AccountPreferencePayload {
    QList<QuickCategory> categories;
    QString accent;
    QString background;

    // Colours compare as exact text: "d1e5a5" differs from "D1E5A5".
    bool operator==(const AccountPreferencePayload& other) const;

    // {"categories": [{"id", "name", "items"}], "accent", "background"}.
    AccountJSON toJSON() const;
    // All three members are required, with their types; unknown members are ignored. Throws
    // JSONDecodingError.
    static AccountPreferencePayload fromJSON(const AccountJSON& json);

    // Both colours must be six hexadecimal digits (accent first; AccountClientError::invalidResponse);
    // the categories are normalised by the quick-arrangement rules (QuickContentError passed on).
    // Colours keep their case.
    static AccountPreferencePayload validate(const AccountPreferencePayload& payload);
};

}
