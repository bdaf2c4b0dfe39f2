/*
 * Checks the colour helpers and the theme built on them. The ColorRules cases call functions on
 * hex texts and on Rgb or QColor values, while the ThemeTest cases push an accent and a background
 * into the process-wide PersonalAppearance and then read what PraneStyle derives from the pair or
 * what the write stored and signalled. That object outlives a single test, so the fixture puts a
 * fixed pair back after each one. The last case builds its own PersonalAppearance over a
 * separately named store instead.
 */
#include "ui-kit/style/ColorRules.h"
#include "ui-kit/style/PersonalAppearance.h"
#include "ui-kit/style/PraneStyle.h"
#include "ui-kit/style/PreferencesNotification.h"

#include "platform/UserDefaults.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

using namespace prane;

namespace {

struct HexCase {
    const char* text;
    quint32 expected;
};

// Rounds rather than truncates, so a channel that comes back a hair under its whole number, such
// as 168.9999 for 0xA9, still packs to the byte it was parsed from.
quint32 packed(const Rgb& rgb)
{
    return quint32(qRound(rgb.red * 255)) << 16 | quint32(qRound(rgb.green * 255)) << 8
        | quint32(qRound(rgb.blue * 255));
}

class ThemeTest : public ::testing::Test {
protected:
    // The theme is shared by the whole process, so a colour pair or a suppress flag left behind
    // would leak into the next test.
    void TearDown() override
    {
        auto& theme = PersonalAppearance::shared();
        theme.setSuppressNotification(false);
        theme.applySynced(QStringLiteral("A9D3B4"), QStringLiteral("F6EFE1"));
    }
    void use(const char* accent, const char* background)
    {
        PersonalAppearance::shared().applySynced(QLatin1String(accent), QLatin1String(background));
    }
};

}

TEST(ColorRules, HexParsingIsStrictWithFallback)
{
    // The low 24 bits of the number count: FFA9D3B4 loses its leading FF, and FFF is 0x000FFF, not
    // a shorthand for white. A minus passes for zero but not for -1, the nine digits of 1A9D3B4FF
    // overflow 32 bits, and a #, a 0x, a space or a full-width letter gives the fallback 0x47634E.
    const HexCase cases[] = {
        { "A9D3B4", 0xA9D3B4 },
        { "a9d3b4", 0xA9D3B4 },
        { "+A9D3B4", 0xA9D3B4 },
        { "000000A9D3B4", 0xA9D3B4 },
        { "FFA9D3B4", 0xA9D3B4 },
        { "FF000000", 0x000000 },
        { "-0", 0x000000 },
        { "FFF", 0x000FFF },
        { "", 0x47634E },
        { "+", 0x47634E },
        { "#A9D3B4", 0x47634E },
        { " A9D3B4", 0x47634E },
        { "A9D3B4 ", 0x47634E },
        { "0x10", 0x47634E },
        { "-1", 0x47634E },
        { "1A9D3B4FF", 0x47634E },
        { "zzz", 0x47634E },
        { "Ａ9D3B4", 0x47634E },
    };
    for (const auto& c : cases)
        EXPECT_EQ(packed(hexRGB(QString::fromUtf8(c.text))), c.expected) << c.text;
}

TEST(ColorRules, LuminanceContrastAndReadableText)
{
    EXPECT_NEAR(relativeLuminance(QStringLiteral("F6EFE1")), 0.868, 0.001);
    EXPECT_NEAR(relativeLuminance(QStringLiteral("202629")), 0.0185, 0.0005);
    // An unreadable text has the luminance of the fallback colour 47634E.
    EXPECT_NEAR(relativeLuminance(QStringLiteral("zzz")), 0.108, 0.001);
    EXPECT_NEAR(contrastRatio(QStringLiteral("A9D3B4"), QStringLiteral("F6EFE1")), 1.449, 0.001);
    EXPECT_NEAR(contrastRatio(QStringLiteral("345F79"), QStringLiteral("EEF4F6")), 6.181, 0.001);
    EXPECT_NEAR(contrastRatio(QStringLiteral("A6C8B3"), QStringLiteral("202629")), 8.415, 0.001);
    // The two extremes: (1 + 0.05) / (0 + 0.05) = 21, the largest ratio there is.
    EXPECT_DOUBLE_EQ(contrastRatio(QStringLiteral("FFFFFF"), QStringLiteral("000000")), 21.0);
    EXPECT_EQ(readableText(QStringLiteral("FFFFFF")), QColor(Qt::black));
    EXPECT_EQ(readableText(QStringLiteral("000000")), QColor(Qt::white));
    // 0x757575 lies just above the threshold, 0x747474 below it.
    EXPECT_EQ(readableText(QStringLiteral("767676")), QColor(Qt::black));
    EXPECT_EQ(readableText(QStringLiteral("747474")), QColor(Qt::white));
}

TEST(ColorRules, HexStringClampsAndRoundsHalfAwayFromZero)
{
    EXPECT_EQ(hexString(Rgb { 0.5, 0.5, 0.5 }), QStringLiteral("808080"));
    EXPECT_EQ(hexString(Rgb { 1.2, -0.1, 0.25 }), QStringLiteral("FF0040"));
    // Alpha is dropped, so a half-transparent red still reads as plain red.
    EXPECT_EQ(hexString(QColor(255, 0, 0, 128)), QStringLiteral("FF0000"));
    EXPECT_EQ(hexString(QColor()), QStringLiteral("000000"));
    EXPECT_EQ(hexString(QColor::fromRgbF(1.3f, 0.2f, -0.4f)), QStringLiteral("FF3300"));
}

TEST_F(ThemeTest, PaletteFollowsTheTheme)
{
    use("A9D3B4", "F6EFE1");
    EXPECT_EQ(PraneStyle::colorScheme(), ColorScheme::Light);
    EXPECT_EQ(PraneStyle::ink(), QColor(Qt::black));
    // This accent reaches only about 1.45:1 on its paper, so text falls back to the ink; the next
    // pair reaches about 6.18:1 and keeps its accent.
    EXPECT_EQ(PraneStyle::accentInk(), PraneStyle::ink());
    EXPECT_EQ(PraneStyle::inkOnAccent(), QColor(Qt::black));
    EXPECT_EQ(PraneStyle::primaryFill(), QColor::fromRgbF(0.18f, 0.36f, 0.26f));
    // The expected card equals the paper with 8% of the accent mixed in: for red, 246 - 0.08 *
    // (246 - 169) = 239.84, which rounds to 0xF0.
    EXPECT_EQ(hexString(PraneStyle::card()), QStringLiteral("F0EDDD"));

    use("345F79", "EEF4F6");
    EXPECT_EQ(PraneStyle::accentInk(), PraneStyle::accent());
    EXPECT_EQ(PraneStyle::inkOnAccent(), QColor(Qt::white));

    use("A6C8B3", "202629");
    EXPECT_EQ(PraneStyle::colorScheme(), ColorScheme::Dark);
    EXPECT_EQ(PraneStyle::ink(), QColor(Qt::white));
    EXPECT_EQ(PraneStyle::primaryFill(), QColor(Qt::white));
    EXPECT_NEAR(PraneStyle::secondaryInk().alphaF(), 0.72, 0.0001);
    EXPECT_EQ(PraneStyle::accentInk(), PraneStyle::accent());
    EXPECT_EQ(hexString(PraneStyle::card()), QStringLiteral("2B3334"));

    // An unreadable background becomes the fallback colour, whose luminance of about 0.108 counts
    // as dark.
    use("A9D3B4", "zzz");
    EXPECT_EQ(hexString(PraneStyle::paper()), QStringLiteral("47634E"));
    EXPECT_EQ(PraneStyle::colorScheme(), ColorScheme::Dark);
}

TEST_F(ThemeTest, PresetsGiveAccentInkByContrast)
{
    const auto& presets = PersonalAppearance::presets();
    ASSERT_EQ(presets[0].accent, QLatin1String(PersonalAppearance::defaultAccent));
    for (size_t i = 0; i < presets.size(); ++i) {
        use(presets[i].accent.toLatin1().constData(), presets[i].background.toLatin1().constData());
        // Depends on the order of the presets: the first two have accents that give way to the
        // ink, so inserting or reordering presets means revisiting this index.
        const bool accentItself = i >= 2;
        EXPECT_EQ(PraneStyle::accentInk() == PraneStyle::accent(), accentItself)
            << presets[i].name.toStdString();
    }
}

// The ring's colour stands out by 3:1 from the paper and the card on every preset, and from the
// primary fill wherever one shade of the accent can do both; it keeps the accent's hue.
TEST_F(ThemeTest, FocusRingStandsOutOnEveryPreset)
{
    for (const auto& preset : PersonalAppearance::presets()) {
        use(preset.accent.toLatin1().constData(), preset.background.toLatin1().constData());
        const QString ring = hexString(PraneStyle::focusRing());
        const std::string name = preset.name.toStdString();
        EXPECT_GE(contrastRatio(ring, hexString(PraneStyle::paper())), 3.0) << name;
        EXPECT_GE(contrastRatio(ring, hexString(PraneStyle::card())), 3.0) << name;
        if (PraneStyle::colorScheme() == ColorScheme::Dark) {
            EXPECT_GE(contrastRatio(ring, hexString(PraneStyle::primaryFill())), 3.0) << name;
        }
        // Hue runs from 0 to 1 around the colour wheel, so 0.03 allows a drift of about 11
        // degrees.
        EXPECT_NEAR(PraneStyle::focusRing().hslHueF(), PraneStyle::accent().hslHueF(), 0.03) << name;
    }
}

// The brand mark keeps its fixed ink wherever that reads and is lightened on the papers where it would
// vanish, so it reads on every preset.
TEST_F(ThemeTest, BrandMarkReadsOnEveryPreset)
{
    for (const auto& preset : PersonalAppearance::presets()) {
        use(preset.accent.toLatin1().constData(), preset.background.toLatin1().constData());
        const double fixed = contrastRatio(hexString(PraneStyle::brandInk()), preset.background);
        EXPECT_GE(contrastRatio(hexString(PraneStyle::brandMark()), preset.background), 4.5)
            << preset.name.toStdString();
        if (fixed >= 4.5) {
            EXPECT_EQ(PraneStyle::brandMark(), PraneStyle::brandInk()) << preset.name.toStdString();
        }
    }
    // Pins one paper on which the mark must differ from the fixed ink; the loop alone would also
    // pass if that ink read on every preset.
    use("A6C8B3", "202629");
    EXPECT_NE(PraneStyle::brandMark(), PraneStyle::brandInk());
}

TEST_F(ThemeTest, EveryWriteStoresAndPostsButOnlyChangesSignal)
{
    auto& theme = PersonalAppearance::shared();
    // A spy records only what is emitted after it is made, so both must exist before the first
    // write.
    QSignalSpy posted(&LocalNotificationCenter::defaultCenter(), &LocalNotificationCenter::posted);
    QSignalSpy accentChanged(&theme, &PersonalAppearance::accentChanged);

    // Writing the value it already holds still posts, but emits no change signal.
    theme.setAccent(theme.accent());
    EXPECT_EQ(posted.count(), 1);
    EXPECT_EQ(posted.at(0).at(0).toString(), QStringLiteral("DivavOzaz.PreferencesChanged"));
    EXPECT_EQ(accentChanged.count(), 0);

    // The raw text is stored as given; falling back to a readable colour happens when it is
    // parsed, not when it is written.
    theme.setAccent(QStringLiteral("zzz"));
    EXPECT_EQ(accentChanged.count(), 1);
    EXPECT_EQ(UserDefaults::standard().stringValue(QLatin1String(PersonalAppearance::accentKey)),
        QStringLiteral("zzz"));

    // Clears the posts of the two writes above, so the zero below speaks for applySynced alone: it
    // stores the pair without posting and leaves the suppress flag off.
    posted.clear();
    theme.applySynced(QStringLiteral("345F79"), QStringLiteral("EEF4F6"));
    EXPECT_EQ(posted.count(), 0);
    EXPECT_FALSE(theme.suppressNotification());
    EXPECT_EQ(UserDefaults::standard().stringValue(QLatin1String(PersonalAppearance::backgroundKey)),
        QStringLiteral("EEF4F6"));
}

TEST(PersonalAppearanceStart, ReadsStoredTextsAndDefaultsWithoutWriting)
{
    UserDefaults defaults(QStringLiteral("test.appearance.start"));
    defaults.setValue(QLatin1String(PersonalAppearance::accentKey), QStringLiteral("123456"));
    // A number where a text belongs: the background must come out as the default, not as the text
    // 42.
    defaults.setValue(QLatin1String(PersonalAppearance::backgroundKey), 42);
    PersonalAppearance theme(defaults);
    EXPECT_EQ(theme.accent(), QStringLiteral("123456"));
    EXPECT_EQ(theme.background(), QStringLiteral("F6EFE1"));
    // The odd value is still in the store, so construction did not overwrite it with the default.
    EXPECT_EQ(defaults.object(QLatin1String(PersonalAppearance::backgroundKey)).toInt(), 42);
}
