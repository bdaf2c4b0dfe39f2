/*
 * Looks up the fixed texts, symbol and colours of a section in one static table. The getters go
 * through row(), which uses the section's integer value as the position, so a new section needs a
 * new row. fromRawValue goes the other way by comparing raw values.
 */
#include "ui-kit/widgets/PraneSection.h"

namespace prane::Sections {

namespace {

    struct SectionRow {
        const char* raw;
        const char16_t* title;
        const char* symbol;
        float tint[3];
        float wash[3];
        const char16_t* badge;
    };

    const SectionRow& row(PraneSection section)
    {
        // The rows must stand in the enum's order, since position is the only link between them;
        // valid positions are 0 to 3.
        static const SectionRow rows[] = {
            { "home", u"首頁", "house", { 0.20f, 0.29f, 0.23f }, { 0.97f, 0.89f, 0.64f }, u"此刻 · NOW" },
            { "events", u"行程", "ticket", { 0.16f, 0.31f, 0.40f }, { 0.84f, 0.91f, 0.95f },
                u"安排 · PLANS" },
            { "friends", u"好友", "person.2", { 0.44f, 0.29f, 0.21f }, { 0.96f, 0.80f, 0.75f },
                u"一起 · FRIENDS" },
            { "me", u"我", "person.crop.circle", { 0.35f, 0.26f, 0.44f }, { 0.87f, 0.84f, 0.94f },
                u"自己 · PROFILE" },
        };
        return rows[index(section)];
    }

}

int index(PraneSection section) { return int(section); }

QString rawValue(PraneSection section) { return QLatin1String(row(section).raw); }

std::optional<PraneSection> fromRawValue(const QString& text)
{
    // The match is exact and case-sensitive: "home" finds its section, while "Home" or an empty
    // text gives nullopt.
    for (const PraneSection section : allCases) {
        if (rawValue(section) == text)
            return section;
    }
    return std::nullopt;
}

QString title(PraneSection section) { return QString::fromUtf16(row(section).title); }

QString symbol(PraneSection section) { return QLatin1String(row(section).symbol); }

QColor tint(PraneSection section)
{
    const auto& c = row(section).tint;
    return QColor::fromRgbF(c[0], c[1], c[2]);
}

QColor wash(PraneSection section)
{
    const auto& c = row(section).wash;
    return QColor::fromRgbF(c[0], c[1], c[2]);
}

QString badge(PraneSection section) { return QString::fromUtf16(row(section).badge); }

}
