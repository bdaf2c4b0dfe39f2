/*
 * Draws hand-sketched cards, lines and tickets whose irregularity comes from a seed, so a repaint
 * looks the same. The seed gives two phases, samples() walks a rounded rectangle, and sketchPath()
 * pushes each sample along its normal by a mix of two sines before joining them with curves. Card
 * painting and hit testing build on that path. SketchCardFrame uses the same insets for both, and
 * sketchField() repeats them for the focus ring.
 */
#include "ui-kit/style/SketchShapes.h"

#include "ui-kit/style/FocusRing.h"
#include "ui-kit/style/PraneStyle.h"

#include <QBoxLayout>
#include <QFrame>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPen>

#include <cmath>
#include <limits>
#include <numbers>

namespace prane {

namespace {

    constexpr double pi = std::numbers::pi;

    bool finiteRect(const QRectF& rect)
    {
        // The size limit keeps later conversions of lengths to int in range; a rectangle that
        // fails here ends in an empty path.
        return std::isfinite(rect.x()) && std::isfinite(rect.y()) && std::isfinite(rect.width())
            && std::isfinite(rect.height()) && std::abs(rect.width()) < 1e9 && std::abs(rect.height()) < 1e9;
    }

    void addEdge(std::vector<SketchSample>& out, QPointF from, QPointF to, QPointF normal)
    {
        const double length = std::hypot(to.x() - from.x(), to.y() - from.y());
        // About one sample per 10 units, at least two even for a zero length: 95 gives 9. The end
        // point is left out because the corner that follows starts on it.
        const int count = std::max(2, int(length / 10));
        for (int i = 0; i < count; ++i)
            out.push_back({ from + (to - from) * (double(i) / count), normal });
    }

    void addCorner(std::vector<SketchSample>& out, QPointF centre, double start, double r)
    {
        for (int i = 0; i < 6; ++i) {
            // Samples lie 15 degrees apart; the end of the quarter turn is left to the next edge.
            const double angle = start + (i / 6.0) * pi * 0.5;
            const QPointF normal(std::cos(angle), std::sin(angle));
            out.push_back({ centre + normal * r, normal });
        }
    }

}

std::int64_t sketchSeed(const QString& text)
{
    // Unsigned, so overflow wraps by definition. An empty text gives 7, and "a" gives 7 * 31 + 97
    // = 314.
    std::uint64_t h = 7;
    for (const char32_t scalar : text.toUcs4())
        h = h * 31 + scalar;
    return std::int64_t(h);
}

std::pair<double, double> sketchPhases(std::int64_t seed)
{
    std::uint64_t x = std::uint64_t(seed) * 2654435761ull + 97;
    x ^= x >> 13;
    x *= 1540483477ull;
    const std::uint64_t h = x ^ (x >> 15);
    // Two base-628 digits of the hash become hundredths of a radian, just short of a full turn.
    // Seed 0 gives 4.14 and 5.50.
    return { double(h % 628) / 100.0, double((h / 628) % 628) / 100.0 };
}

std::vector<SketchSample> SketchShape::samples(const QRectF& rect, double radius)
{
    std::vector<SketchSample> out;
    if (!finiteRect(rect))
        return out;
    // Capped at half the shorter side so that opposite corners don't overlap: 100 by 20 with
    // radius 16 uses 10.
    const double r = std::min(std::min(rect.width(), rect.height()) * 0.5, radius);
    const double minX = rect.left(), maxX = rect.right(), minY = rect.top(), maxY = rect.bottom();
    addEdge(out, { minX + r, minY }, { maxX - r, minY }, { 0, -1 });
    addCorner(out, { maxX - r, minY + r }, -pi / 2, r);
    addEdge(out, { maxX, minY + r }, { maxX, maxY - r }, { 1, 0 });
    addCorner(out, { maxX - r, maxY - r }, 0, r);
    addEdge(out, { maxX - r, maxY }, { minX + r, maxY }, { 0, 1 });
    addCorner(out, { minX + r, maxY - r }, pi / 2, r);
    addEdge(out, { minX, maxY - r }, { minX, minY + r }, { -1, 0 });
    addCorner(out, { minX + r, minY + r }, pi, r);
    return out;
}

QPainterPath SketchShape::sketchPath(const QRectF& rect, std::int64_t seed, double radius, double wobble)
{
    const std::vector<SketchSample> base = samples(rect, radius);
    QPainterPath path;
    const size_t count = base.size();
    if (count < 3)
        return path;
    const auto [phase1, phase2] = sketchPhases(seed);
    std::vector<QPointF> points;
    points.reserve(count);
    for (size_t k = 0; k < count; ++k) {
        const double t = (double(k) / double(count)) * 2 * pi;
        // The whole-number frequencies 3 and 7 bring the wave back to its start after one round,
        // so the outline closes without a jump. The weights add up to 1, so no sample moves
        // further than wobble.
        const double d = wobble * (0.7 * std::sin(3 * t + phase1) + 0.3 * std::sin(7 * t + phase2));
        points.push_back(base[k].point + base[k].normal * d);
    }
    // Curves run between midpoints with the samples as control points, which keeps the direction
    // continuous where they join. Starting between the last and first sample lets the final curve
    // end here.
    path.moveTo((points[count - 1] + points[0]) / 2);
    for (size_t k = 0; k < count; ++k) {
        const QPointF& next = points[(k + 1) % count];
        path.quadTo(points[k], (points[k] + next) / 2);
    }
    path.closeSubpath();
    return path;
}

// One segment per 8 units, with a floor of 4: width 100 gives 12.
int SketchLine::segmentCount(double width) { return std::max(4, int(width * 0.125)); }

QPainterPath SketchLine::path(const QRectF& rect) const
{
    QPainterPath result;
    if (!finiteRect(rect))
        return result;
    const auto [phase1, phase2] = sketchPhases(seed);
    const int segments = segmentCount(rect.width());
    for (int i = 0; i <= segments; ++i) {
        const double t = double(i) / segments;
        const QPointF point(rect.left() + t * rect.width(),
            rect.center().y() + amplitude * std::sin(9 * t + phase1)
                + 0.4 * amplitude * std::sin(23 * t + phase2));
        if (i == 0)
            result.moveTo(point);
        else
            result.lineTo(point);
    }
    return result;
}

std::int64_t TicketShape::seedFor(double stub)
{
    const double scaled = std::trunc(stub * 100);
    // Converting a double outside the int64 range, about 9.22e18 either way, is undefined, so such
    // stubs share seed 0.
    if (!std::isfinite(scaled) || std::abs(scaled) >= 9.2e18)
        return 0;
    return std::int64_t(scaled);
}

QPainterPath TicketShape::path(const QRectF& rect) const
{
    if (!std::isfinite(stub * 100))
        return {};
    return SketchShape::sketchPath(rect, seedFor(stub), 16, 1.6);
}

QPen sketchPen(const QColor& color, double width, Qt::PenCapStyle cap, Qt::PenJoinStyle join)
{
    QPen pen(color, width, Qt::SolidLine, cap, join);
    pen.setMiterLimit(5);
    return pen;
}

void paintSketchCard(
    QPainter& painter, const QRectF& rect, const QColor& fill, std::int64_t seed, double radius, bool outline)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    const QPainterPath body = SketchShape::sketchPath(rect.translated(2.5, 2.0), seed, radius, 2.2);
    const QColor fillColor = withOpacity(fill, 0.92);
    // A thin stroke of the fill's own colour softens the edge the way a small blur would.
    painter.setPen(QPen(withOpacity(fillColor, 0.45), 1.4));
    painter.setBrush(fillColor);
    painter.drawPath(body);
    if (outline) {
        painter.setBrush(Qt::NoBrush);
        painter.setPen(sketchPen(withOpacity(PraneStyle::ink(), 0.82), 1.8, Qt::RoundCap, Qt::RoundJoin));
        // The next seed gives the outline a wobble of its own, so it doesn't run parallel to the
        // fill's edge.
        painter.drawPath(SketchShape::sketchPath(rect, seed + 1, radius, 1.6));
    }
    painter.restore();
}

QPainterPath sketchCardHitPath(const QRectF& rect, std::int64_t seed, double radius)
{
    return SketchShape::sketchPath(rect, seed, radius, 1.6);
}

SketchCardFrame::SketchCardFrame(QWidget* parent)
    : QWidget(parent)
{
}

void SketchCardFrame::setCard(const QColor& fill, std::int64_t seed, double radius, bool outline)
{
    m_fill = fill;
    m_seed = seed;
    m_radius = radius;
    m_outline = outline;
    update();
}

SketchCardFrame* sketchField(QWidget* field, std::int64_t seed, int inset)
{
    if (auto* line = qobject_cast<QLineEdit*>(field))
        line->setFrame(false);
    else if (auto* frame = qobject_cast<QFrame*>(field))
        frame->setFrameShape(QFrame::NoFrame);
    // The application style draws no frame of its own around a field on a sketched card.
    field->setProperty("sketched", true);
    // Only the base is set, so the text colours keep following the theme.
    QPalette palette = field->palette();
    palette.setColor(QPalette::Base, Qt::transparent);
    field->setPalette(palette);
    auto* card = new SketchCardFrame;
    card->setCard(QColor(), seed, 10, true);
    // The focus ring of the field goes around the card.
    FocusRing::setOutline(card, QMarginsF(2, 2, 4.5, 4), 10);
    auto* layout = new QVBoxLayout(card);
    layout->setContentsMargins(inset, inset, inset, inset);
    // The layout makes the card the field's parent. The card itself has no parent yet, so the
    // caller has to place it.
    layout->addWidget(field);
    return card;
}

void SketchCardFrame::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    // Beyond a margin of 2, right and bottom add the fill's shift of 2.5 and 2. mousePressEvent()
    // and the focus outline in sketchField() use the same numbers and have to change with these.
    const QRectF card = QRectF(rect()).adjusted(2, 2, -4.5, -4);
    paintSketchCard(
        painter, card, m_fill.isValid() ? m_fill : PraneStyle::card(), m_seed, m_radius, m_outline);
}

void SketchCardFrame::mousePressEvent(QMouseEvent* event)
{
    const QRectF card = QRectF(rect()).adjusted(2, 2, -4.5, -4);
    // A press in the margin or outside a rounded corner is ignored and goes on to the parent
    // widget.
    if (sketchCardHitPath(card, m_seed, m_radius).contains(event->position()))
        event->accept();
    else
        event->ignore();
}

TicketPerforation::TicketPerforation(QWidget* parent)
    : QWidget(parent)
{
    setFixedHeight(6);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

QSize TicketPerforation::sizeHint() const { return { 100, 6 }; }

void TicketPerforation::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPen pen = sketchPen(withOpacity(PraneStyle::ink(), 0.35), 1.3, Qt::RoundCap, Qt::MiterJoin);
    // Comes to 7 on and 6 off in pixels; the round caps then make it 8.3 and 4.7.
    pen.setDashPattern({ 7 / 1.3, 6 / 1.3 });
    painter.setPen(pen);
    // The wave reaches at most 1.4 * 1.4 = 1.96 from the middle and half the pen adds 0.65, which
    // fits the 3 available on each side.
    painter.drawPath(SketchLine { 11, 1.4 }.path(QRectF(rect())));
}

}
