#pragma once

#include <QColor>
#include <QFont>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>

namespace prane {

// How a text fits a width: the font scale used, the lines shown and whether the end was cut.
struct TextFit {
    double scale = 1;
    int lines = 0;
    bool truncated = false;
    double height = 0;
};

// Plain text painted in the kit's way: wrapped, at most maxLines lines (0: unlimited), first shrunk
// down to minimumScale and then cut at the end of the last line, with extra line spacing. Data is
// never read as markup.
class PraneText : public QWidget {
    Q_OBJECT
public:
    using ColorProvider = std::function<QColor()>;

    PraneText(const QString& text, const QFont& font, ColorProvider color = {}, QWidget* parent = nullptr);

    static TextFit fit(const QString& text, const QFont& font, double width, int maxLines,
        double minimumScale, double lineSpacing);
    // The lines `text` takes at `width`, each paragraph broken as Qt breaks it, except that no
    // paragraph of Chinese (or another script without spaces) ends on a line of a single character
    // while the line before it can give one.
    static QStringList wrappedLines(const QString& text, const QFont& font, double width);

    QString text() const { return m_text; }
    void setText(const QString& text);
    void setTextFont(const QFont& font);
    QFont textFont() const { return m_font; }
    // Read at every paint, so theme changes show at once; empty: the palette's window text.
    void setColor(ColorProvider color);
    QColor currentColor() const;
    void setMaxLines(int lines);
    void setMinimumScale(double scale);
    void setLineSpacing(double spacing);
    void setAlignment(Qt::Alignment alignment);
    // Without wrapping the text keeps one line and its natural width.
    void setWrap(bool wrap);
    TextFit currentFit() const;

    // A line as painted now: where it starts in text(), how many characters it holds, and where it
    // is drawn, in the font of currentFit()'s scale.
    struct ShownLine {
        qsizetype start = 0;
        qsizetype length = 0;
        double left = 0;
        double top = 0;
    };
    QList<ShownLine> shownLines() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return m_wrap; }
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    // Where a line of that advance starts, as the alignment places it.
    double lineLeft(double advance) const;

    QString m_text;
    QFont m_font;
    ColorProvider m_color;
    int m_maxLines = 0;
    double m_minimumScale = 1;
    double m_lineSpacing = 0;
    Qt::Alignment m_alignment = Qt::AlignLeft;
    bool m_wrap = true;
};

}
