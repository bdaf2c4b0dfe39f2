/*
 * Draws a small figure from sketched shapes, all placed around one centre and scaled by one size.
 * The static paint does the work and paintEvent only calls it with the widget's own size, so other
 * code can draw the figure with its own painter. Later shapes cover earlier ones: body and face
 * first, then eyes, mouth and feet.
 */
#include "ui-kit/widgets/PraneMascot.h"

#include "ui-kit/style/SketchShapes.h"

#include <QPainter>

#include <cmath>

namespace prane {

namespace {

    QColor rgb(double red, double green, double blue, double opacity = 1)
    {
        return QColor::fromRgbF(float(red), float(green), float(blue), float(opacity));
    }

}

PraneMascot::PraneMascot(double size, QWidget* parent)
    : QWidget(parent)
    , m_size(size)
{
    setFixedSize(sizeHint());
    setFocusPolicy(Qt::NoFocus);
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

// Below size 20 the floor of 1.2 takes over: size 10 would otherwise give a stroke of 0.6.
double PraneMascot::lineWidth(double size) { return std::max(0.06 * size, 1.2); }

QSize PraneMascot::sizeHint() const { return { int(std::ceil(1.1 * m_size)), int(std::ceil(m_size)) }; }

void PraneMascot::paint(QPainter& painter, const QPointF& origin, double s)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    // The middle of the box that sizeHint describes: size 40 gives a box of 44 × 40 with its
    // centre at (22, 20).
    const QPointF centre = origin + QPointF(0.55 * s, 0.5 * s);
    const double line = lineWidth(s);
    const QColor ink = rgb(0.14, 0.13, 0.12);
    const auto box = [&](double width, double height, QPointF offset) {
        return QRectF(
            centre.x() - width / 2 + offset.x(), centre.y() - height / 2 + offset.y(), width, height);
    };
    const auto fillShape = [&](std::int64_t seed, QRectF rect, double radius, double wobble, QColor color) {
        painter.fillPath(SketchShape::sketchPath(rect, seed, radius, wobble), color);
    };
    const auto strokeShape = [&](std::int64_t seed, QRectF rect, double radius, double wobble, double width) {
        painter.strokePath(SketchShape::sketchPath(rect, seed, radius, wobble),
            sketchPen(ink, width, Qt::FlatCap, Qt::MiterJoin));
    };

    fillShape(3, box(0.22 * s, 0.10 * s, { -0.18 * s, -0.36 * s }), 0.12 * s, 0.02 * s,
        rgb(0.91, 0.52, 0.36, 0.85));
    // The fill sits 0.03 × s right of and below its outline. Its right edge, at 0.55 + 0.5 + 0.03
    // = 1.08 × s before wobble, still fits the 1.1 width.
    fillShape(5, box(s, 0.66 * s, { 0.03 * s, 0.03 * s }), 0.18 * s, 0.025 * s, rgb(0.42, 0.65, 0.49, 0.75));
    strokeShape(6, box(s, 0.66 * s, {}), 0.18 * s, 0.02 * s, line);
    fillShape(7, box(0.72 * s, 0.42 * s, {}), 0.10 * s, 0.015 * s, rgb(0.97, 0.86, 0.53, 0.85));
    strokeShape(8, box(0.72 * s, 0.42 * s, {}), 0.10 * s, 0.015 * s, 0.7 * line);

    painter.setPen(Qt::NoPen);
    painter.setBrush(ink);
    painter.drawEllipse(box(0.09 * s, 0.12 * s, { -0.13 * s, -0.03 * s }));
    painter.drawEllipse(box(0.07 * s, 0.095 * s, { 0.13 * s, -0.04 * s }));

    // The smile: the lower arc of a circle from 20° to 160°, angles growing towards +y.
    const QPointF mouth = centre + QPointF(0, 0.02 * s);
    const double radius = 0.08 * s;
    QPainterPath smile;
    // Qt counts arc angles counter-clockwise, so 20° to 160° towards +y becomes a start of -20 and
    // a sweep of -140.
    smile.arcMoveTo(QRectF(mouth.x() - radius, mouth.y() - radius, 2 * radius, 2 * radius), -20);
    smile.arcTo(QRectF(mouth.x() - radius, mouth.y() - radius, 2 * radius, 2 * radius), -20, -140);
    painter.strokePath(smile, QPen(ink, 0.7 * line, Qt::SolidLine, Qt::RoundCap));

    // Relies on the ink brush and the absent pen set before the eyes. Its own save and restore
    // keep one foot's turn from carrying into the next.
    const auto foot = [&](double height, double degrees, QPointF offset) {
        painter.save();
        painter.translate(centre + offset);
        painter.rotate(degrees);
        painter.drawRoundedRect(QRectF(-line / 2, -height / 2, line, height), line / 2, line / 2);
        painter.restore();
    };
    foot(0.12 * s, 12, { -0.30 * s, 0.38 * s });
    foot(0.15 * s, -14, { 0.32 * s, 0.39 * s });
    painter.restore();
}

void PraneMascot::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    paint(painter, QPointF(0, 0), m_size);
}

}
