/*
 * Derives the view colours from the two theme texts without caching them, so a call after a theme
 * change gives the new ones. Background luminance against one threshold decides between light and
 * dark, and ink, primary fill and destructive red follow that choice. accentInk(), focusRing() and
 * brandMark() test contrast before settling on a colour. palette() gathers the results for stock
 * controls, and followTheme() reapplies it on either change signal.
 */
#include "ui-kit/style/PraneStyle.h"

#include "ui-kit/style/ColorRules.h"
#include "ui-kit/style/PersonalAppearance.h"

#include <QPointer>
#include <QString>

#include <QWidget>
#include <optional>

namespace prane {

namespace {

    // Under the WCAG contrast formula black and white read about equally well at this luminance:
    // 0.229 / 0.05 and 1.05 / 0.229 both come to about 4.58. Above it black is the better ink,
    // below it white.
    constexpr double darkThreshold = 0.179;

    double backgroundLuminance() { return relativeLuminance(PersonalAppearance::shared().background()); }

}

QColor withOpacity(QColor color, double opacity)
{
    color.setAlphaF(float(color.alphaF() * opacity));
    return color;
}

namespace PraneStyle {

    QColor ink() { return backgroundLuminance() > darkThreshold ? QColor(Qt::black) : QColor(Qt::white); }

    QColor secondaryInk() { return withOpacity(ink(), 0.72); }

    QColor paper() { return colorFromHex(PersonalAppearance::shared().background()); }

    QColor card()
    {
        // Each channel is 8% accent and 92% background. With accent A9D3B4 on F6EFE1 the red is
        // 0.08 * 169 + 0.92 * 246, about 240 of 255.
        const Rgb a = hexRGB(PersonalAppearance::shared().accent());
        const Rgb b = hexRGB(PersonalAppearance::shared().background());
        return toColor(
            { 0.08 * a.red + 0.92 * b.red, 0.08 * a.green + 0.92 * b.green, 0.08 * a.blue + 0.92 * b.blue });
    }

    QColor accent() { return colorFromHex(PersonalAppearance::shared().accent()); }

    QColor accentInk()
    {
        const auto& theme = PersonalAppearance::shared();
        // The default accent A9D3B4 on F6EFE1 reaches only about 1.5, so the ink, black there, is
        // used.
        return contrastRatio(theme.accent(), theme.background()) >= 4.5 ? accent() : ink();
    }

    QColor focusRing()
    {
        // The ring lies on the paper and beside the controls' fills: the accent, darkened or lightened
        // by the least step that makes it stand out from the paper, the card and the primary fill.
        // Where no shade of it stands out from both a light paper and the dark primary fill, the
        // paper and the card decide; a gap of paper then parts the ring from that fill.
        constexpr double wanted = 3.2;
        const QColor base = accent();
        const QString paperText = hexString(paper());
        const QString cardText = hexString(card());
        const QString fillText = hexString(primaryFill());
        std::optional<QColor> onPaper;
        // Goes in steps of 2% from the plain accent to full black or white. Both directions are
        // tried before the next step, so the first hit is the smallest change, with black winning
        // a tie.
        for (int step = 0; step <= 50; ++step) {
            const double amount = step / 50.0;
            for (const QColor& towards : { QColor(Qt::black), QColor(Qt::white) }) {
                const QColor shade
                    = QColor::fromRgbF(float(base.redF() + (towards.redF() - base.redF()) * amount),
                        float(base.greenF() + (towards.greenF() - base.greenF()) * amount),
                        float(base.blueF() + (towards.blueF() - base.blueF()) * amount));
                const QString text = hexString(shade);
                if (contrastRatio(text, paperText) < wanted || contrastRatio(text, cardText) < wanted)
                    continue;
                if (contrastRatio(text, fillText) >= wanted)
                    return shade;
                // Keeps the least changed shade that passes paper and card while the search goes
                // on for one that also passes the fill.
                if (!onPaper)
                    onPaper = shade;
            }
        }
        return onPaper.value_or(ink());
    }

    QColor inkOnAccent()
    {
        return relativeLuminance(PersonalAppearance::shared().accent()) > darkThreshold ? QColor(Qt::black)
                                                                                        : QColor(Qt::white);
    }

    QColor primaryFill()
    {
        // In the dark scheme ink() is white, because both test the same threshold.
        return colorScheme() == ColorScheme::Light ? QColor::fromRgbF(0.18f, 0.36f, 0.26f) : ink();
    }

    QColor destructiveInk()
    {
        return colorScheme() == ColorScheme::Dark ? QColor(0xFF, 0x8A, 0x80) : QColor(0xC0, 0x39, 0x2B);
    }

    ColorScheme colorScheme()
    {
        return backgroundLuminance() > darkThreshold ? ColorScheme::Light : ColorScheme::Dark;
    }

    QColor brandInk()
    {
        static const QColor color = QColor::fromRgbF(0.15f, 0.20f, 0.56f);
        return color;
    }

    QColor brandMark()
    {
        const QColor brand = brandInk();
        const QString background = hexString(paper());
        // Mixes in 5% more white per round until the contrast is enough. On paper 202629 that
        // happens at 45%, with a contrast of about 4.9; on a light enough paper the first round
        // returns the brand ink unchanged.
        for (double towardsWhite = 0; towardsWhite < 1.0; towardsWhite += 0.05) {
            const QColor mixed = QColor::fromRgbF(float(brand.redF() + (1 - brand.redF()) * towardsWhite),
                float(brand.greenF() + (1 - brand.greenF()) * towardsWhite),
                float(brand.blueF() + (1 - brand.blueF()) * towardsWhite));
            if (contrastRatio(hexString(mixed), background) >= 4.5)
                return mixed;
        }
        return Qt::white;
    }

    QPalette palette()
    {
        QPalette result;
        const QColor paperColor = paper();
        const QColor inkColor = ink();
        const QColor cardColor = card();
        result.setColor(QPalette::Window, paperColor);
        result.setColor(QPalette::Base, cardColor);
        result.setColor(QPalette::AlternateBase, paperColor);
        result.setColor(QPalette::Button, cardColor);
        for (const auto role : { QPalette::WindowText, QPalette::Text, QPalette::ButtonText })
            result.setColor(role, inkColor);
        result.setColor(QPalette::PlaceholderText, secondaryInk());
        result.setColor(QPalette::Highlight, accent());
        result.setColor(QPalette::HighlightedText, inkOnAccent());
        result.setColor(QPalette::ToolTipBase, cardColor);
        result.setColor(QPalette::ToolTipText, inkColor);
        // Has to follow the loop above, because setColor() without a group writes the Disabled
        // group as well.
        for (const auto role : { QPalette::WindowText, QPalette::Text, QPalette::ButtonText })
            result.setColor(QPalette::Disabled, role, withOpacity(inkColor, 0.4));
        return result;
    }

    void followTheme(QWidget* root)
    {
        root->setPalette(palette());
        const QPointer<QWidget> guarded(root);
        // A synced theme that alters both texts runs this twice, the first time with the new
        // accent and the old background.
        const auto refresh = [guarded] {
            if (!guarded)
                return;
            guarded->setPalette(palette());
            // Widgets that read PraneStyle while painting don't depend on the palette, so they are
            // asked to repaint explicitly.
            for (QWidget* child : guarded->findChildren<QWidget*>())
                child->update();
            guarded->update();
        };
        auto& theme = PersonalAppearance::shared();
        // With root as the context object, both connections end when root is destroyed. Each call
        // adds another pair, so one call per root is enough.
        QObject::connect(&theme, &PersonalAppearance::accentChanged, root, refresh);
        QObject::connect(&theme, &PersonalAppearance::backgroundChanged, root, refresh);
    }

}

}
