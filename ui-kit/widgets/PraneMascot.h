#pragma once

#include <QWidget>

class QPainter;

namespace prane {

// The small hand-drawn character of the page header; every measure is a multiple of its size.
class PraneMascot : public QWidget {
    Q_OBJECT
public:
    explicit PraneMascot(double size, QWidget* parent = nullptr);

    static double lineWidth(double size);
    // Draws the figure in a box 1.1 × size wide and size high whose top left is origin.
    static void paint(QPainter& painter, const QPointF& origin, double size);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    double m_size;
};

}
