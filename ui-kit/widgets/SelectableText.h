#pragma once

#include "ui-kit/widgets/PraneText.h"

#include <algorithm>

namespace prane {

// A PraneText the user can select and copy, with the mouse or the keyboard (Shift with the arrows,
// select all, copy), wrapped as every other text of the kit. What is copied is the text itself,
// without the line breaks of its wrapping.
class SelectableText : public PraneText {
    Q_OBJECT
public:
    SelectableText(
        const QString& text, const QFont& font, ColorProvider color = {}, QWidget* parent = nullptr);

    QString selectedText() const;
    qsizetype selectionStart() const { return std::min(m_anchor, m_end); }
    void setSelection(qsizetype start, qsizetype length);
    // The position in text() nearest to a point of the widget.
    qsizetype positionAt(const QPointF& point) const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    void copy() const;
    void moveEnd(qsizetype position);

    qsizetype m_anchor = 0;
    qsizetype m_end = 0;
};

}
