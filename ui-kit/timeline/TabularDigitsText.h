#pragma once

#include <QFont>
#include <QString>
#include <QWidget>

#include <functional>

class QPainter;

namespace prane {

// One line of text whose digits stand in cells of equal width, so a clock does not shift as its
// digits change (Qt 6.4 cannot ask the font for tabular figures). Other characters keep their own
// advance. Shrinks down to a minimum scale when the width is short.
class TabularDigitsText : public QWidget {
    Q_OBJECT
public:
    TabularDigitsText(const QFont& font, std::function<QColor()> color, QWidget* parent = nullptr);

    // The width of `text` at `font` with every digit in a cell as wide as the widest digit.
    static qreal naturalWidth(const QString& text, const QFont& font);
    static void paint(
        QPainter& painter, const QPointF& baselineStart, const QString& text, const QFont& font);

    QString text() const { return m_text; }
    void setText(const QString& text);
    void setMinimumScale(double scale);
    void setAlignment(Qt::Alignment alignment);
    // The font scale the current width leaves.
    double currentScale() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QFont m_font;
    std::function<QColor()> m_color;
    QString m_text;
    double m_minimumScale = 1;
    Qt::Alignment m_alignment = Qt::AlignLeft;
};

}
