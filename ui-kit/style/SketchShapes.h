#pragma once

#include <QColor>
#include <QPainterPath>
#include <QPointF>
#include <QRectF>
#include <QString>
#include <QWidget>

#include <cstdint>
#include <utility>
#include <vector>

class QPainter;

namespace prane {

// Deterministic seed of a text: h = 7, then h * 31 + each Unicode scalar, wrapping.
std::int64_t sketchSeed(const QString& text);
// The two phases of a seed's outline wobble, each in 0 ... 6.27.
std::pair<double, double> sketchPhases(std::int64_t seed);

struct SketchSample {
    QPointF point;
    QPointF normal;
};

// A rounded rectangle whose border wobbles by a seeded amount; the same seed, rectangle, radius and
// wobble always give the same path.
struct SketchShape {
    std::int64_t seed = 0;
    double radius = 12;
    double wobble = 1.6;

    // The undisplaced samples along the outline, clockwise from the top left.
    static std::vector<SketchSample> samples(const QRectF& rect, double radius);
    static QPainterPath sketchPath(const QRectF& rect, std::int64_t seed, double radius, double wobble);
    QPainterPath path(const QRectF& rect) const { return sketchPath(rect, seed, radius, wobble); }
};

// An open wavy line across the rectangle's middle.
struct SketchLine {
    std::int64_t seed = 0;
    double amplitude = 1;

    static int segmentCount(double width);
    QPainterPath path(const QRectF& rect) const;
};

struct TicketShape {
    double stub = 0;

    static std::int64_t seedFor(double stub);
    QPainterPath path(const QRectF& rect) const;
};

// The card background behind content: an offset, softened fill and an optional inked outline.
void paintSketchCard(QPainter& painter, const QRectF& rect, const QColor& fill, std::int64_t seed,
    double radius, bool outline);
// Taps anywhere inside this outline belong to the card.
QPainterPath sketchCardHitPath(const QRectF& rect, std::int64_t seed, double radius);

// A container that paints a sketch card behind its children and takes taps inside the outline.
class SketchCardFrame : public QWidget {
    Q_OBJECT
public:
    explicit SketchCardFrame(QWidget* parent = nullptr);

    // An invalid fill paints PraneStyle::card() at paint time.
    void setCard(const QColor& fill, std::int64_t seed, double radius, bool outline);
    std::int64_t seed() const { return m_seed; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    QColor m_fill;
    std::int64_t m_seed = 0;
    double m_radius = 16;
    bool m_outline = true;
};

// A text field (line or plain text edit) in the kit's way: without a frame of its own, on a sketched
// card in the theme's card colour with an inked outline, the text inset by `inset`.
SketchCardFrame* sketchField(QWidget* field, std::int64_t seed, int inset = 12);

// The dashed wavy line between a ticket's parts; 6 high.
class TicketPerforation : public QWidget {
    Q_OBJECT
public:
    explicit TicketPerforation(QWidget* parent = nullptr);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
};

// Strokes for sketch outlines. Qt measures dash lengths in pen widths and miter limits from the join
// point, so the values here are converted.
QPen sketchPen(const QColor& color, double width, Qt::PenCapStyle cap, Qt::PenJoinStyle join);
}
