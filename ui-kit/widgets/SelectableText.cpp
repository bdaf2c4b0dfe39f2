/*
 * Adds selection and copying to a painted text. A selection is an anchor and a moving end, both
 * positions in text(), and either may come first. Mouse points are turned into positions by
 * positionAt, which relies on the line geometry from shownLines. Presses, drags and keys then go
 * through setSelection, which places both ends, or moveEnd, which leaves the anchor where it is.
 * Painting lays the highlight down first and lets the base class draw the text over it.
 */
#include "ui-kit/widgets/SelectableText.h"

#include "ui-kit/style/PraneStyle.h"

#include <QClipboard>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace prane {

namespace {

    // The font the text is painted in now.
    QFont shownFont(const PraneText& text)
    {
        // Must give the same size as the scaling in PraneText's painting. Otherwise the highlight
        // and the mouse positions drift away from the drawn characters.
        QFont font = text.textFont();
        if (const double scale = text.currentFit().scale; scale != 1.0)
            font.setPixelSize(std::max(1, int(std::lround(font.pixelSize() * scale))));
        return font;
    }

}

SelectableText::SelectableText(const QString& text, const QFont& font, ColorProvider color, QWidget* parent)
    : PraneText(text, font, std::move(color), parent)
{
    // As a label selectable by the keyboard: reached with Tab, so the keyboard can copy it too.
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::IBeamCursor);
}

QString SelectableText::selectedText() const
{
    // The end may lie before the anchor after a backward selection, so the smaller of the two is
    // the start.
    const qsizetype start = selectionStart();
    return text().mid(start, std::max(m_anchor, m_end) - start);
}

void SelectableText::setSelection(qsizetype start, qsizetype length)
{
    // Both ends are clamped to the text. In a text of 5, start 3 and length 4 give the range 3 to
    // 5. A negative length selects backwards from start.
    m_anchor = std::clamp<qsizetype>(start, 0, text().size());
    m_end = std::clamp<qsizetype>(start + length, 0, text().size());
    update();
}

qsizetype SelectableText::positionAt(const QPointF& point) const
{
    const QList<ShownLine> lines = shownLines();
    if (lines.isEmpty())
        return 0;
    const QFontMetricsF metrics(shownFont(*this));
    // The line the point is level with; above the first or below the last, those.
    auto line = std::find_if(
        lines.rbegin(), lines.rend(), [&](const ShownLine& shown) { return shown.top <= point.y(); });
    // The search runs from the bottom line up and takes the first whose top is not below the
    // point. A point in the spacing between two lines thus belongs to the upper one.
    const ShownLine& at = line == lines.rend() ? lines.first() : *line;
    const QString shown = text().mid(at.start, at.length);
    qsizetype nearest = 0;
    // Starts with the left edge of the line as nearest, then tries the edge after each character.
    // With characters 10 wide, a point 17 from the left is 7 from the first edge and 3 from the
    // second, so the offset is 2.
    double distance = std::abs(point.x() - at.left);
    for (qsizetype offset = 1; offset <= shown.size(); ++offset) {
        // An offset here would split a surrogate pair, so it is not offered as a position.
        if (offset < shown.size() && shown.at(offset).isLowSurrogate())
            continue;
        const double x = at.left + metrics.horizontalAdvance(shown.left(offset));
        if (std::abs(point.x() - x) < distance) {
            distance = std::abs(point.x() - x);
            nearest = offset;
        }
    }
    return at.start + nearest;
}

void SelectableText::paintEvent(QPaintEvent* event)
{
    const qsizetype start = std::min(m_anchor, m_end);
    const qsizetype end = std::max(m_anchor, m_end);
    if (start < end) {
        // This painter ends with the block, before the base class opens its own. Two painters must
        // not be active on one widget at the same time.
        QPainter painter(this);
        const QFontMetricsF metrics(shownFont(*this));
        const QColor selection = withOpacity(palette().color(QPalette::Highlight), hasFocus() ? 0.35 : 0.2);
        for (const ShownLine& line : shownLines()) {
            // The selection in the line's own offsets, clamped to it. For a selection from 3 to 9
            // and a line that starts at 5 and holds 6 characters, this is 0 to 4. A line outside
            // the selection comes out empty and is skipped.
            const qsizetype from = std::clamp(start - line.start, qsizetype(0), line.length);
            const qsizetype to = std::clamp(end - line.start, qsizetype(0), line.length);
            if (from >= to)
                continue;
            const QString shown = text().mid(line.start, line.length);
            const double left = line.left + metrics.horizontalAdvance(shown.left(from));
            const double right = line.left + metrics.horizontalAdvance(shown.left(to));
            painter.fillRect(QRectF(left, line.top, right - left, metrics.height()), selection);
        }
    }
    PraneText::paintEvent(event);
}

void SelectableText::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        PraneText::mousePressEvent(event);
        return;
    }
    const qsizetype at = positionAt(event->position());
    // With Shift the anchor stays and the selection reaches to the point. Without it both ends
    // meet there, ready for a drag.
    if (event->modifiers() & Qt::ShiftModifier)
        moveEnd(at);
    else
        setSelection(at, 0);
}

void SelectableText::mouseMoveEvent(QMouseEvent* event)
{
    // Move events carry the held buttons in buttons(), while button() is empty for them.
    if (event->buttons() & Qt::LeftButton)
        moveEnd(positionAt(event->position()));
}

void SelectableText::mouseReleaseEvent(QMouseEvent* event)
{
    // The desktop's selection clipboard, where there is one, holds what the mouse selected.
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (event->button() == Qt::LeftButton && clipboard->supportsSelection() && !selectedText().isEmpty())
        clipboard->setText(selectedText(), QClipboard::Selection);
}

// Selects the whole text, not a word. The release that follows then puts it on the selection
// clipboard, where there is one.
void SelectableText::mouseDoubleClickEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton)
        setSelection(0, text().size());
}

void SelectableText::keyPressEvent(QKeyEvent* event)
{
    if (event->matches(QKeySequence::Copy)) {
        copy();
    } else if (event->matches(QKeySequence::SelectAll)) {
        setSelection(0, text().size());
    } else if (event->matches(QKeySequence::SelectNextChar)) {
        // Steps over both halves of a surrogate pair, so the end never stops inside a character.
        // moveEnd clamps the step at the end of the text.
        const bool pair = m_end + 1 < text().size() && text().at(m_end + 1).isLowSurrogate();
        moveEnd(m_end + (pair ? 2 : 1));
    } else if (event->matches(QKeySequence::SelectPreviousChar)) {
        const bool pair = m_end >= 2 && text().at(m_end - 1).isLowSurrogate();
        moveEnd(m_end - (pair ? 2 : 1));
    } else if (event->matches(QKeySequence::SelectStartOfDocument)) {
        moveEnd(0);
    } else if (event->matches(QKeySequence::SelectEndOfDocument)) {
        moveEnd(text().size());
    } else {
        // Keys not handled here go on to the base class, so Tab and the parent's shortcuts keep
        // working.
        PraneText::keyPressEvent(event);
    }
}

void SelectableText::contextMenuEvent(QContextMenuEvent* event)
{
    QMenu menu(this);
    QAction* copying = menu.addAction(QStringLiteral("複製"), this, &SelectableText::copy);
    copying->setEnabled(!selectedText().isEmpty());
    menu.addAction(QStringLiteral("全選"), this, [this] { setSelection(0, text().size()); });
    // Blocks until the menu closes, so the menu can live on the stack.
    menu.exec(event->globalPos());
}

// Collapses the selection to its moving end, so a later Shift with an arrow starts from there.
void SelectableText::focusOutEvent(QFocusEvent* event)
{
    PraneText::focusOutEvent(event);
    // Its own menu takes the focus for a moment; anything else leaves nothing selected.
    if (event->reason() != Qt::PopupFocusReason)
        setSelection(m_end, 0);
}

// With nothing selected the clipboard keeps what it holds.
void SelectableText::copy() const
{
    if (const QString selected = selectedText(); !selected.isEmpty())
        QGuiApplication::clipboard()->setText(selected);
}

void SelectableText::moveEnd(qsizetype position)
{
    m_end = std::clamp<qsizetype>(position, 0, text().size());
    update();
}

}
