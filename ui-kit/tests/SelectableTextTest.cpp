#include "ui-kit/widgets/SelectableText.h"

#include "ui-kit/style/PraneFont.h"
#include "ui-kit/timeline/EventDetailSheet.h"

#include <QApplication>
#include <QClipboard>
#include <QFontMetricsF>
#include <QRandomGenerator>
#include <QTest>

#include <gtest/gtest.h>

using namespace prane;

namespace {

const QString selectableNote
    = QStringLiteral("記得帶傘和水壺，出門前再看一次天氣預報，回來順路買牛奶與雞蛋。");

// The point just right of the boundary before `offset` in a shown line, halfway down it.
QPointF boundaryPoint(const SelectableText& text, const PraneText::ShownLine& line, qsizetype offset)
{
    const QFontMetricsF metrics(text.textFont());
    const double x = line.left + metrics.horizontalAdvance(text.text().mid(line.start, offset));
    return { x + 0.5, line.top + metrics.height() / 2 };
}

}

// Wherever the mouse points, the position found is the boundary painted there: every boundary of
// every line, over random texts, widths and alignments.
TEST(SelectableText, PositionsAreTheBoundariesPaintedUnderThePoint)
{
    QRandomGenerator random(52);
    const QString pieces[] = { QStringLiteral("出門"), QStringLiteral("買牛奶"), QStringLiteral(" walk "),
        QStringLiteral("，"), QStringLiteral("\n"), QStringLiteral("🙂"), QStringLiteral("天氣") };
    for (int round = 0; round < 40; ++round) {
        QString value;
        for (int piece = random.bounded(3, 16); piece > 0; --piece)
            value += pieces[random.bounded(int(std::size(pieces)))];
        SelectableText text(value, PraneFont::iansui(13));
        text.setAlignment(random.bounded(2) ? Qt::AlignLeft : Qt::AlignHCenter);
        const int width = random.bounded(60, 300);
        text.resize(width, text.heightForWidth(width));
        const QList<PraneText::ShownLine> lines = text.shownLines();
        ASSERT_FALSE(lines.isEmpty());
        QString joined;
        for (const PraneText::ShownLine& line : lines) {
            joined += text.text().mid(line.start, line.length);
            for (qsizetype offset = 0; offset < line.length; ++offset) {
                if (text.text().at(line.start + offset).isLowSurrogate())
                    continue;
                EXPECT_EQ(text.positionAt(boundaryPoint(text, line, offset)), line.start + offset)
                    << value.toStdString() << " at " << width;
            }
        }
        // The lines hold the whole text but its paragraph breaks.
        EXPECT_EQ(joined, QString(value).remove(QLatin1Char('\n')));
    }
}

// Dragged over several lines and copied, the text comes out as written, without the wrapping's
// line breaks; the keyboard selects and copies too.
TEST(SelectableText, MouseAndKeyboardSelectAndCopyTheText)
{
    QWidget window;
    auto* text = new SelectableText(selectableNote, PraneFont::iansui(14), {}, &window);
    text->resize(160, text->heightForWidth(160));
    window.resize(200, text->height() + 20);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    const QList<PraneText::ShownLine> lines = text->shownLines();
    ASSERT_GE(lines.size(), 3);

    const QPoint from = boundaryPoint(*text, lines[0], 2).toPoint();
    const QPoint to = boundaryPoint(*text, lines[2], 1).toPoint();
    QTest::mousePress(text, Qt::LeftButton, {}, from);
    QTest::mouseMove(text, to);
    QTest::mouseRelease(text, Qt::LeftButton, {}, to);
    const qsizetype start = text->positionAt(from);
    const qsizetype end = text->positionAt(to);
    EXPECT_EQ(text->selectedText(), selectableNote.mid(start, end - start));
    EXPECT_FALSE(text->selectedText().contains(QLatin1Char('\n')));
    QApplication::clipboard()->clear();
    QTest::keyClick(text, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QApplication::clipboard()->text(), selectableNote.mid(start, end - start));

    text->setSelection(0, 0);
    QTest::keyClick(text, Qt::Key_Right, Qt::ShiftModifier);
    QTest::keyClick(text, Qt::Key_Right, Qt::ShiftModifier);
    EXPECT_EQ(text->selectedText(), QStringLiteral("記得"));
    QTest::keyClick(text, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(text, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QApplication::clipboard()->text(), selectableNote);
}

// The detail sheet's note wraps as the sheet's other texts do, and stays selectable.
TEST(SelectableText, TheDetailSheetsNoteIsOne)
{
    TimelineEvent event;
    event.rawID = QStringLiteral("A");
    event.title = QStringLiteral("散步");
    event.note = selectableNote;
    EventDetailSheet sheet(event, Date(800000000), QTimeZone::utc(), {});
    SelectableText* note = nullptr;
    for (SelectableText* text : sheet.findChildren<SelectableText*>())
        note = text->text() == selectableNote ? text : note;
    ASSERT_NE(note, nullptr);
    EXPECT_EQ(note->focusPolicy(), Qt::StrongFocus);
}
