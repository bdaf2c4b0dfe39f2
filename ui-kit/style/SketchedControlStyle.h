#pragma once

#include <QProxyStyle>

namespace prane {

// Fusion with the plain Qt controls drawn in the kit's hand: push buttons as the quiet button's wash in
// a sketched ink outline (flat ones and tool buttons as a wash on hover only), fields on the card
// colour in a sketched outline, check boxes as sketched boxes filled with the primary fill when
// checked, sliders as an ink line with a paper knob, horizontal rules as the dashed wavy line. Focus
// is shown by FocusRing alone: the style draws no focus frame of its own.
class SketchedControlStyle : public QProxyStyle {
    Q_OBJECT
public:
    SketchedControlStyle();

    void polish(QWidget* widget) override;
    using QProxyStyle::polish;
    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
        const QWidget* widget) const override;
    void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
        const QWidget* widget) const override;
    void drawComplexControl(ComplexControl control, const QStyleOptionComplex* option, QPainter* painter,
        const QWidget* widget) const override;
    QSize sizeFromContents(ContentsType type, const QStyleOption* option, const QSize& size,
        const QWidget* widget) const override;
    int pixelMetric(PixelMetric metric, const QStyleOption* option, const QWidget* widget) const override;
};

}
