#pragma once

#include <QColor>
#include <QFont>
#include <QString>
#include <QWidget>

#include <functional>

class QBoxLayout;
class QLayout;

namespace prane {

class PraneText;

// Small pieces the timeline's views are made of.
namespace TimelineWidgets {

    // Plain text in a kit font; the colour is read at paint time so theme changes show at once.
    PraneText* text(const QString& text, const QFont& font, std::function<QColor()> color = {},
        QWidget* parent = nullptr);
    // A layout with no margins and the given spacing.
    QBoxLayout* row(int spacing = 8);
    QBoxLayout* column(int spacing);
    // Paints the page's paper behind a scroll area's content, and follows the theme as it changes.
    void usePaper(QWidget* widget);
    // Fills `owner` with a vertical scroll area and returns the paper page inside it.
    QWidget* scrollingPage(QWidget* owner);
    // Removes every item; widgets go with deleteLater, since one of them may be running a handler.
    void clearLayout(QLayout* layout);

}

// A system symbol at the size of a font.
class SymbolGlyph : public QWidget {
    Q_OBJECT
public:
    SymbolGlyph(
        QString name, double pixelSize, std::function<QColor()> color = {}, QWidget* parent = nullptr);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_name;
    double m_size;
    std::function<QColor()> m_color;
};

// A thin vertical line in the ink at a low opacity.
class InkRule : public QWidget {
    Q_OBJECT
public:
    explicit InkRule(Qt::Orientation orientation, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

}
