#pragma once

#include <QColor>
#include <QPalette>

class QWidget;

namespace prane {

enum class ColorScheme { Light, Dark };

// The palette every view paints with, computed from PersonalAppearance::shared() on each read.
namespace PraneStyle {
    QColor ink();
    QColor secondaryInk();
    QColor paper();
    QColor card();
    inline QColor cardFill() { return card(); }
    QColor accent();
    // The accent where it reads on the paper (contrast at least 4.5), the ink otherwise.
    QColor accentInk();
    inline QColor accentText() { return accentInk(); }
    QColor inkOnAccent();
    // The keyboard focus ring: the shade of the accent nearest to it that stands out (3:1 and a
    // little more) from the paper, the card and, where one shade can, the primary fill.
    QColor focusRing();
    QColor primaryFill();
    // A destructive action's label: red, readable on the current paper.
    QColor destructiveInk();
    ColorScheme colorScheme();
    QColor brandInk();
    // The brand mark's ink on the current paper: brandInk, lightened towards white on a paper where
    // it would not read (contrast below 4.5, the dark themes).
    QColor brandMark();

    // A widget palette for stock controls (Fusion): window = paper, text = ink, base = card.
    QPalette palette();
    // Keeps root's palette on the theme and repaints root's tree on every theme change.
    void followTheme(QWidget* root);
}

// A colour at an extra opacity, multiplied with its own.
QColor withOpacity(QColor color, double opacity);

}
