#include "ui-kit/widgets/PraneText.h"

#include "ui-kit/style/PraneFont.h"

#include <QTextLayout>

#include <gtest/gtest.h>

using namespace prane;

namespace {

// Qt's own breaking of one paragraph: how many lines it takes.
int plainLineCount(const QString& paragraph, const QFont& font, double width)
{
    QTextLayout layout(paragraph, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine())
        line.setLineWidth(width);
    layout.endLayout();
    return layout.lineCount();
}

// The line's characters without the spaces and punctuation that close it.
qsizetype strandedCharacters(const QString& line)
{
    QString trimmed = line.trimmed();
    while (!trimmed.isEmpty() && trimmed.back().isPunct())
        trimmed.chop(1);
    return trimmed.size();
}

}

// At every width a Chinese sentence keeps its characters and its line count, and its last line
// never holds a single character while the line before could give one and a wider line fits.
TEST(PraneText, ChineseParagraphsEndOnNoStrandedCharacter)
{
    const QString sentences[] = {
        QStringLiteral("登入後使用好友與個人檔案"),
        QStringLiteral("系統鑰匙圈已鎖定，讀不到登入資料；請解鎖鑰匙圈後再按「使用 Apple "
                       "繼續」，登入與本機資料都保留。"),
        QStringLiteral("你的個人檔案與偏好設定。"),
        QStringLiteral("只分享名稱、時間與狀態，不含私人事件、備註或位置。"),
        QStringLiteral("Long English words wrap as they did, 中文混排 too"),
    };
    for (const QFont& font : { PraneFont::size12(), PraneFont::size16() }) {
        for (const QString& sentence : sentences) {
            int adjusted = 0;
            for (int width = 30; width <= 420; ++width) {
                const QStringList lines = PraneText::wrappedLines(sentence, font, width);
                ASSERT_FALSE(lines.isEmpty());
                EXPECT_EQ(lines.join(QString()), sentence) << width;
                const int plain = plainLineCount(sentence, font, width);
                EXPECT_EQ(lines.size(), plain) << width << " " << sentence.toStdString();
                // Where a line holds four characters, the last can take one more with its punctuation.
                if (width >= 4 * font.pixelSize() && lines.size() >= 2
                    && strandedCharacters(lines.constLast()) == 1) {
                    EXPECT_LT(strandedCharacters(lines.at(lines.size() - 2)), 3)
                        << width << ": " << lines.join(u'/').toStdString();
                }
                adjusted += lines.size() >= 2 && strandedCharacters(lines.constLast()) >= 2;
            }
            EXPECT_GT(adjusted, 0) << sentence.toStdString();
        }
    }
}

// The widget's height follows the same lines.
TEST(PraneText, HeightCountsTheLinesShown)
{
    const QFont font = PraneFont::size16();
    const QString sentence = QStringLiteral("登入後使用好友與個人檔案");
    for (int width = 60; width <= 260; width += 7) {
        const TextFit fit = PraneText::fit(sentence, font, width, 0, 1, 0);
        EXPECT_EQ(fit.lines, PraneText::wrappedLines(sentence, font, width).size()) << width;
    }
}
