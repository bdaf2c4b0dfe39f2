/*
 * Counts and trims text by Unicode rules, finding grapheme boundaries with QTextBoundaryFinder.
 */
#include "wire/UnicodeText.h"

#include <QTextBoundaryFinder>

namespace prane::UnicodeText {

qsizetype graphemeCount(const QString& text)
{
    if (text.isEmpty())
        return 0;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype count = 0;
    // The finder starts at position 0, so each boundary it reaches ends one grapheme.
    while (finder.toNextBoundary() != -1)
        ++count;
    return count;
}

bool withinLength(const QString& text, qsizetype limit)
{
    // A grapheme takes at least one code unit, so a short size() settles it without a search.
    return text.size() <= limit || graphemeCount(text) <= limit;
}

QString trimmed(const QString& text)
{
    // QChar::isSpace is exactly the set above.
    return text.trimmed();
}

}
