/*
 * Sets the style, font, palette and focus ring for the whole application once, then keeps the
 * palette in step with the accent and paper colours. It needs an existing QApplication, which is
 * also the context of the connections.
 */
#include "ui-kit/style/ApplicationStyle.h"

#include "ui-kit/style/FocusRing.h"
#include "ui-kit/style/PersonalAppearance.h"
#include "ui-kit/style/PraneFont.h"
#include "ui-kit/style/PraneStyle.h"
#include "ui-kit/style/SketchedControlStyle.h"

#include <QApplication>

namespace prane::ApplicationStyle {

void install()
{
    static bool installed = false;
    // A second pass would connect renew again and repeat the full repaint on every change.
    if (installed)
        return;
    installed = true;
    // QApplication takes ownership of the style object.
    QApplication::setStyle(new SketchedControlStyle);
    QApplication::setFont(PraneFont::iansui(14));
    QApplication::setPalette(PraneStyle::palette());
    FocusRing::install();
    const auto renew = [] {
        QApplication::setPalette(PraneStyle::palette());
        // The controls draw from the theme at paint time; a new palette alone repaints only those
        // whose palette changed.
        for (QWidget* widget : QApplication::allWidgets())
            widget->update();
    };
    auto& theme = PersonalAppearance::shared();
    QObject::connect(&theme, &PersonalAppearance::accentChanged, qApp, renew);
    QObject::connect(&theme, &PersonalAppearance::backgroundChanged, qApp, renew);
}

}
