/*
 * Draws standard Qt widgets in a sketched look and passes what it doesn't handle to Fusion. Qt
 * first calls polish on a widget, which turns on hover, picks a font and registers the shape of
 * its focus ring. Later paint calls are sorted by element and sent to the small painters at the
 * top, which work from the rect and state flags in the option. Sizes and metrics set the rects
 * those painters receive, so an inset, radius or metric changed in one place has to be matched in
 * the others. Dynamic properties on the widget, such as "sketched" and "destructive", change which
 * branch is taken.
 */
#include "ui-kit/style/SketchedControlStyle.h"

#include "ui-kit/style/FocusRing.h"
#include "ui-kit/style/PraneFont.h"
#include "ui-kit/style/PraneStyle.h"
#include "ui-kit/style/SketchShapes.h"

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QCheckBox>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QStyleFactory>
#include <QStyleOption>
#include <QToolButton>

#include <algorithm>

namespace prane {

namespace {

    // The quiet button's measures, between its compact and full sizes, as the sheets' close and done
    // buttons of the kit have them: label size and inset, least height, outline radius and line.
    constexpr double buttonLabelSize = 13;
    // Added on both sides of the contents, so a label 60 wide makes a button 60 + 2 * 12 = 84
    // wide.
    constexpr int buttonInset = 12;
    constexpr int buttonVerticalInset = 10;
    constexpr int buttonHeight = 40;
    // Shared by the painted panel and the focus ring registered in polish, which keeps the ring
    // parallel to the outline.
    constexpr double buttonRadius = 12;
    constexpr double outlineWidth = 1.3;
    constexpr double outlineOpacity = 0.55;

    // A lower bound: a line edit that Fusion measures taller keeps its own height.
    constexpr int fieldHeight = 36;

    // A multi-line text box of its own (not one laid on a sketched card).
    bool framedText(const QWidget* widget)
    {
        // Matching by class name also takes subclasses and needs no header for either class. A
        // null widget gives false, and an unset "sketched" property reads as false, so a text box
        // counts as framed unless it is marked.
        return widget && (widget->inherits("QPlainTextEdit") || widget->inherits("QTextEdit"))
            && !widget->property("sketched").toBool();
    }

    QPen outlinePen()
    {
        return sketchPen(
            withOpacity(PraneStyle::ink(), outlineOpacity), outlineWidth, Qt::FlatCap, Qt::MiterJoin);
    }

    // Pressed or switched on wins over hover, so a checked button keeps 0.14 while the pointer is
    // on it. At rest the wash stays at 0.06, which keeps the button's area visible.
    double washOpacity(QStyle::State state)
    {
        if (state & (QStyle::State_Sunken | QStyle::State_On))
            return 0.14;
        return state & QStyle::State_MouseOver ? 0.10 : 0.06;
    }

    void paintButtonPanel(QPainter& painter, const QRectF& rect, QStyle::State state)
    {
        painter.save();
        painter.setRenderHint(QPainter::Antialiasing);
        // Painter opacity multiplies the colours' own alpha: a disabled outline comes out at 0.55
        // * 0.5 = 0.275, and the wash fades with it.
        if (!(state & QStyle::State_Enabled))
            painter.setOpacity(0.5);
        // Half of the 1.3 line lies outside the path, so the inset keeps the stroke within the
        // widget's clip. polish gives the focus ring the same 1.5.
        const QRectF bounds = rect.adjusted(1.5, 1.5, -1.5, -1.5);
        painter.setPen(Qt::NoPen);
        painter.setBrush(withOpacity(PraneStyle::accentInk(), washOpacity(state)));
        painter.drawPath(SketchShape::sketchPath(bounds, 73, buttonRadius, 1.2));
        painter.setBrush(Qt::NoBrush);
        painter.setPen(outlinePen());
        painter.drawPath(SketchShape::sketchPath(bounds, 74, buttonRadius, 1.2));
        painter.restore();
    }

    void paintHoverWash(QPainter& painter, const QRectF& rect, QStyle::State state)
    {
        // At rest or disabled nothing is painted, so a flat button shows just its label or icon.
        // Being switched on does not bring up the wash by itself.
        if (!(state & QStyle::State_Enabled) || !(state & (QStyle::State_MouseOver | QStyle::State_Sunken)))
            return;
        painter.save();
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(withOpacity(PraneStyle::accentInk(), state & QStyle::State_Sunken ? 0.14 : 0.08));
        painter.drawPath(SketchShape::sketchPath(rect.adjusted(1, 1, -1, -1), 75, 8, 0.6));
        painter.restore();
    }

    void paintField(QPainter& painter, const QRectF& rect, QStyle::State state)
    {
        painter.save();
        painter.setRenderHint(QPainter::Antialiasing);
        const QPainterPath outline = SketchShape::sketchPath(rect.adjusted(1, 1, -1, -1), 76, 10, 0.8);
        painter.fillPath(outline, PraneStyle::card());
        // Set after the fill on purpose of order: a disabled field keeps an opaque card behind its
        // text and just the outline fades.
        painter.setOpacity(state & QStyle::State_Enabled ? 1.0 : 0.5);
        painter.strokePath(outline, outlinePen());
        painter.restore();
    }

    void paintCheckBox(QPainter& painter, const QRectF& rect, QStyle::State state)
    {
        painter.save();
        painter.setRenderHint(QPainter::Antialiasing);
        if (!(state & QStyle::State_Enabled))
            painter.setOpacity(0.5);
        const QRectF box = rect.adjusted(1, 1, -1, -1);
        const QPainterPath outline = SketchShape::sketchPath(box, 77, 5, 0.5);
        // The partly checked state counts as checked here, so it gets the primary fill too and
        // differs from a full check by its mark alone.
        const bool checked = state & (QStyle::State_On | QStyle::State_NoChange);
        painter.fillPath(outline, checked ? PraneStyle::primaryFill() : PraneStyle::card());
        if (!checked)
            painter.strokePath(outline, outlinePen());
        // The marks are fractions of the box. An 18 by 18 indicator leaves a 16 by 16 box, where
        // the tick runs from (4, 8.32) through (6.88, 11.2) to (12.16, 5.12), and the partial dash
        // runs from 4.48 to 11.52 at mid-height.
        if (checked) {
            QPainterPath mark;
            if (state & QStyle::State_NoChange) {
                mark.moveTo(box.left() + box.width() * 0.28, box.center().y());
                mark.lineTo(box.right() - box.width() * 0.28, box.center().y());
            } else {
                mark.moveTo(box.left() + box.width() * 0.25, box.top() + box.height() * 0.52);
                mark.lineTo(box.left() + box.width() * 0.43, box.top() + box.height() * 0.70);
                mark.lineTo(box.left() + box.width() * 0.76, box.top() + box.height() * 0.32);
            }
            painter.strokePath(mark, sketchPen(PraneStyle::paper(), 2, Qt::RoundCap, Qt::RoundJoin));
        }
        painter.restore();
    }

    // The dashed line the kit's tickets part their halves with, straight to fit a thin rule.
    void paintRule(QPainter& painter, const QRectF& rect)
    {
        painter.save();
        painter.setRenderHint(QPainter::Antialiasing);
        QPen pen = sketchPen(withOpacity(PraneStyle::ink(), 0.35), 1.3, Qt::RoundCap, Qt::MiterJoin);
        // Qt measures dash patterns in pen widths, so dividing by the 1.3 width gives dashes of 7
        // and gaps of 6 in painter units. The round caps then lengthen a dash by 0.65 at both
        // ends, leaving about 4.7 of visible gap.
        pen.setDashPattern({ 7 / 1.3, 6 / 1.3 });
        painter.setPen(pen);
        const double y = rect.center().y();
        painter.drawLine(QPointF(rect.left(), y), QPointF(rect.right(), y));
        painter.restore();
    }

}

// QProxyStyle takes ownership of the base style. Naming Fusion makes the controls passed on look
// alike on all platforms instead of following the native style.
SketchedControlStyle::SketchedControlStyle()
    : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion")))
{
}

void SketchedControlStyle::polish(QWidget* widget)
{
    // Runs first so that the attributes and font set below have the last word over the base
    // style's.
    QProxyStyle::polish(widget);
    const bool outlined = widget->property("focusRingOutline").isValid();
    // Without this attribute Qt does not repaint on enter and leave, and the hover washes would
    // not follow the pointer.
    if (qobject_cast<QPushButton*>(widget) || qobject_cast<QToolButton*>(widget)
        || qobject_cast<QCheckBox*>(widget) || qobject_cast<QRadioButton*>(widget)
        || qobject_cast<QSlider*>(widget))
        widget->setAttribute(Qt::WA_Hover);
    // A text box's card is drawn with its frame, rounded; its viewport lets it through.
    if (auto* area = qobject_cast<QAbstractScrollArea*>(widget); area && framedText(widget))
        area->viewport()->setAutoFillBackground(false);
    // The quiet button's label size, unless the button chose a font of its own.
    if (qobject_cast<QPushButton*>(widget) && !widget->testAttribute(Qt::WA_SetFont))
        widget->setFont(PraneFont::iansui(buttonLabelSize));
    // A widget that brought its own ring outline keeps it; the defaults below would overwrite it.
    if (outlined)
        return;
    // The margins and radii repeat those of the painters: 1.5 and 12 from the button panel, 1 and
    // 10 from the field. Non-flat push buttons are caught here, so the QPushButton test in the
    // last branch is reached by flat ones, which take their whole rect with the hover wash's
    // radius of 8.
    if (auto* button = qobject_cast<QPushButton*>(widget); button && !button->isFlat())
        FocusRing::setOutline(widget, QMarginsF(1.5, 1.5, 1.5, 1.5), buttonRadius);
    else if (qobject_cast<QLineEdit*>(widget))
        FocusRing::setOutline(widget, QMarginsF(1, 1, 1, 1), 10);
    else if (qobject_cast<QCheckBox*>(widget) || qobject_cast<QRadioButton*>(widget)
        || qobject_cast<QToolButton*>(widget) || qobject_cast<QPushButton*>(widget))
        FocusRing::setOutline(widget, QMarginsF(), 8);
}

void SketchedControlStyle::drawPrimitive(
    PrimitiveElement element, const QStyleOption* option, QPainter* painter, const QWidget* widget) const
{
    switch (element) {
    // Swallowed so that Fusion adds neither a second focus mark nor an extra frame around the
    // default button.
    case PE_FrameFocusRect:
    case PE_FrameDefaultButton:
        return;
    case PE_PanelButtonCommand: {
        // If the option is of another type the cast gives null and the full panel is drawn, as for
        // a non-flat button.
        const auto* button = qstyleoption_cast<const QStyleOptionButton*>(option);
        if (button && (button->features & QStyleOptionButton::Flat))
            paintHoverWash(*painter, option->rect, option->state);
        else
            paintButtonPanel(*painter, option->rect, option->state);
        return;
    }
    case PE_PanelButtonTool:
        paintHoverWash(*painter, option->rect, option->state);
        return;
    case PE_PanelLineEdit:
        // Nothing is painted, not even the background, so the card under the field shows through.
        if (widget && widget->property("sketched").toBool())
            return;
        // The line width is 0 for a line edit whose frame is off, which then gets a plain
        // rectangle in the base colour. A framed one carries the frame width from pixelMetric, 6
        // here, and gets the card.
        if (const auto* frame = qstyleoption_cast<const QStyleOptionFrame*>(option);
            frame && frame->lineWidth > 0)
            paintField(*painter, option->rect, option->state);
        else
            painter->fillRect(option->rect, option->palette.base());
        return;
    // paintField has already stroked the outline together with the panel; a frame on top would
    // double it.
    case PE_FrameLineEdit:
        return;
    case PE_IndicatorCheckBox:
        paintCheckBox(*painter, option->rect, option->state);
        return;
    default:
        QProxyStyle::drawPrimitive(element, option, painter, widget);
    }
}

void SketchedControlStyle::drawControl(
    ControlElement element, const QStyleOption* option, QPainter* painter, const QWidget* widget) const
{
    if (element == CE_PushButtonLabel && widget && widget->property("destructive").toBool()) {
        if (const auto* button = qstyleoption_cast<const QStyleOptionButton*>(option)) {
            // The option is const, so a copy carries the changed text colour. The panel is a
            // separate element and keeps the normal wash and outline.
            QStyleOptionButton red = *button;
            red.palette.setColor(QPalette::ButtonText, PraneStyle::destructiveInk());
            QProxyStyle::drawControl(element, &red, painter, widget);
            return;
        }
    }
    // QFrame paints itself through this element. Horizontal lines and framed text boxes are taken
    // here, while vertical lines and other shapes fall through to Fusion.
    if (element == CE_ShapedFrame) {
        if (const auto* frame = qstyleoption_cast<const QStyleOptionFrame*>(option)) {
            if (frame->frameShape == QFrame::HLine) {
                paintRule(*painter, option->rect);
                return;
            }
            if (framedText(widget) && frame->frameShape != QFrame::NoFrame) {
                paintField(*painter, option->rect, option->state);
                return;
            }
        }
    }
    QProxyStyle::drawControl(element, option, painter, widget);
}

void SketchedControlStyle::drawComplexControl(
    ComplexControl control, const QStyleOptionComplex* option, QPainter* painter, const QWidget* widget) const
{
    const auto* slider = qstyleoption_cast<const QStyleOptionSlider*>(option);
    // Vertical sliders and the other complex controls keep Fusion's drawing.
    if (control != CC_Slider || !slider || slider->orientation != Qt::Horizontal) {
        QProxyStyle::drawComplexControl(control, option, painter, widget);
        return;
    }
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    if (!(option->state & State_Enabled))
        painter->setOpacity(0.5);
    // Taken from the same query Qt uses for mouse hits, so the knob is drawn where it can be
    // grabbed.
    const QRectF groove = subControlRect(control, option, SC_SliderGroove, widget);
    const QRectF handle = subControlRect(control, option, SC_SliderHandle, widget);
    const double y = groove.center().y();
    // Order matters: the faint full track, then the filled part up to the handle's centre, then
    // the opaque knob, which hides the filled line's end. The inset of 2 leaves room for round
    // caps reaching 1.5 past the line.
    painter->setPen(sketchPen(withOpacity(PraneStyle::ink(), 0.25), 3, Qt::RoundCap, Qt::RoundJoin));
    painter->drawLine(QPointF(groove.left() + 2, y), QPointF(groove.right() - 2, y));
    painter->setPen(sketchPen(PraneStyle::primaryFill(), 3, Qt::RoundCap, Qt::RoundJoin));
    painter->drawLine(QPointF(groove.left() + 2, y), QPointF(handle.center().x(), y));
    // The shorter side keeps the knob square and half of it as radius makes it round: a 22 by 22
    // handle gives a side of 20 and a radius of 10.
    const double side = std::min(handle.width(), handle.height()) - 2;
    QRectF knob(0, 0, side, side);
    knob.moveCenter(handle.center());
    const QPainterPath outline = SketchShape::sketchPath(knob, 78, side / 2, 0.5);
    painter->fillPath(outline, PraneStyle::card());
    painter->strokePath(outline,
        sketchPen(withOpacity(PraneStyle::ink(), option->state & State_Sunken ? 0.9 : 0.7), 1.5, Qt::FlatCap,
            Qt::MiterJoin));
    painter->restore();
}

QSize SketchedControlStyle::sizeFromContents(
    ContentsType type, const QStyleOption* option, const QSize& size, const QWidget* widget) const
{
    if (type == CT_LineEdit)
        return QProxyStyle::sizeFromContents(type, option, size, widget).expandedTo({ 0, fieldHeight });
    if (type == CT_PushButton) {
        const auto* button = qstyleoption_cast<const QStyleOptionButton*>(option);
        // Fusion's size is bypassed, so these bounds are final. Contents of 30 by 16 give 54 by
        // 36, raised to 64 by 40; contents of 100 by 24 give 124 by 44. Flat buttons go on to
        // Fusion's measure.
        if (button && !(button->features & QStyleOptionButton::Flat))
            return { std::max(64, size.width() + 2 * buttonInset),
                std::max(buttonHeight, size.height() + 2 * buttonVerticalInset) };
    }
    return QProxyStyle::sizeFromContents(type, option, size, widget);
}

int SketchedControlStyle::pixelMetric(
    PixelMetric metric, const QStyleOption* option, const QWidget* widget) const
{
    switch (metric) {
    case PM_DefaultFrameWidth:
        // The room between a field's sketched outline and its text.
        if (qobject_cast<const QLineEdit*>(widget) && !widget->property("sketched").toBool())
            return 6;
        return QProxyStyle::pixelMetric(metric, option, widget);
    case PM_IndicatorWidth:
    case PM_IndicatorHeight:
        return 18;
    case PM_CheckBoxLabelSpacing:
        return 8;
    // A pressed label stays in place; the deeper wash alone shows the press.
    case PM_ButtonShiftHorizontal:
    case PM_ButtonShiftVertical:
        return 0;
    case PM_SliderLength:
    case PM_SliderControlThickness:
        return 22;
    // Four more than the handle's 22, which leaves 2 above and below a centred knob for its
    // outline.
    case PM_SliderThickness:
        return 26;
    default:
        return QProxyStyle::pixelMetric(metric, option, widget);
    }
}

}
