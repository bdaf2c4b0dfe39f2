#pragma once

#include <QColor>
#include <QHash>
#include <QString>

#include <array>
#include <optional>

namespace prane {

// The window's four sections, in tab order.
enum class PraneSection { Home, Events, Friends, Me };

namespace Sections {
    inline constexpr std::array<PraneSection, 4> allCases { PraneSection::Home, PraneSection::Events,
        PraneSection::Friends, PraneSection::Me };

    QString rawValue(PraneSection section);
    inline QString id(PraneSection section) { return rawValue(section); }
    // Exact, case-sensitive match of a raw value.
    std::optional<PraneSection> fromRawValue(const QString& text);
    QString title(PraneSection section);
    QString symbol(PraneSection section);
    // The fixed strong and light colours of the section; they do not follow the theme.
    QColor tint(PraneSection section);
    QColor wash(PraneSection section);
    QString badge(PraneSection section);
    // Position in allCases: the seed of the section's ticket outline.
    int index(PraneSection section);
}

inline size_t qHash(PraneSection section, size_t seed = 0)
{
    return qHash(Sections::rawValue(section), seed);
}

}
