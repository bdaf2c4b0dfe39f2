/*
 * Collects string literals from C++ sources with a small scanner instead of a full parser. The
 * scanner walks the text once, stepping over comments and character literals so that quotes inside
 * them don't open a string, and understands raw literals. The folder search runs it on each source
 * file and keeps the texts with characters outside ASCII.
 */
#include "testing/SourceTexts.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QSet>

#include <algorithm>

namespace prane::testing {

namespace {

    bool isWordCharacter(QChar c) { return c.isLetterOrNumber() || c == u'_'; }

    // The end of a quoted literal that starts at `open`: the index past its closing quote.
    qsizetype skipQuoted(QStringView source, qsizetype open, QChar quote)
    {
        // A backslash takes the next character with it, so an escaped quote does not end the
        // literal: for "a\"b" starting at 0 the result is 6. A line end stops the scan, which
        // limits the damage of an unpaired quote, and the min covers a literal cut off by the end
        // of the source.
        qsizetype i = open + 1;
        while (i < source.size() && source[i] != quote && source[i] != u'\n')
            i += source[i] == u'\\' ? 2 : 1;
        return std::min(i + 1, source.size());
    }

    // Where the quote of a raw literal opening `text` stands (after an optional encoding prefix and
    // the R), else 0.
    qsizetype rawQuote(QStringView text)
    {
        // u8 is tested before u, which would match it too. For u8R"( the prefix is 2 and the
        // result 3, the index of the quote. Zero is free to mean "none", because the R stands
        // before the quote.
        qsizetype prefix = 0;
        if (text.startsWith(u"u8"))
            prefix = 2;
        else if (text.startsWith(u'u') || text.startsWith(u'U') || text.startsWith(u'L'))
            prefix = 1;
        return text.mid(prefix).startsWith(u"R\"") ? prefix + 1 : 0;
    }

    // A quote after a digit of a number, as in 1'000; u8'x' is a character literal.
    bool isDigitSeparator(QStringView source, qsizetype at)
    {
        // Needs at >= 1; the caller checks that. In u8'x' the quote follows an 8, but the u before
        // it marks a character literal.
        const QChar before = source[at - 1];
        if (before < u'0' || before > u'9')
            return false;
        return !(before == u'8' && at >= 2 && source[at - 2] == u'u');
    }

}

QStringList stringLiterals(QStringView source)
{
    QStringList literals;
    qsizetype i = 0;
    while (i < source.size()) {
        const QChar c = source[i];
        const QStringView rest = source.mid(i);
        // An R or u that ends a longer identifier is not a literal prefix.
        const bool tokenStart = i == 0 || !isWordCharacter(source[i - 1]);
        if (rest.startsWith(u"//")) {
            const qsizetype end = source.indexOf(u'\n', i);
            i = end < 0 ? source.size() : end;
        } else if (rest.startsWith(u"/*")) {
            const qsizetype end = source.indexOf(u"*/", i + 2);
            i = end < 0 ? source.size() : end + 2;
        } else if (const qsizetype quote = rawQuote(rest); tokenStart && quote > 0) {
            // R"delimiter( ... )delimiter"
            const qsizetype open = source.indexOf(u'(', i + quote);
            if (open < 0)
                break;
            // For R"x(ab)x" at 0, quote is 1 and open is 3, so closing becomes )x" and the text
            // taken is ab. A quote or parenthesis inside the text therefore does not end it.
            const QString closing = u')' + source.mid(i + quote + 1, open - i - quote - 1).toString() + u'"';
            const qsizetype end = source.indexOf(closing, open + 1);
            literals << source.mid(open + 1, (end < 0 ? source.size() : end) - open - 1).toString();
            i = end < 0 ? source.size() : end + closing.size();
        } else if (c == u'"') {
            const qsizetype end = skipQuoted(source, i, u'"');
            // For "ab" at 0, end is 4 and the length 4 - 0 - 2 = 2. A lone quote at the end of the
            // source would give -1, hence the max.
            literals << source.mid(i + 1, std::max<qsizetype>(0, end - i - 2)).toString();
            i = end;
        } else if (c == u'\'' && !(i > 0 && isDigitSeparator(source, i))) {
            i = skipQuoted(source, i, u'\'');
        } else {
            ++i;
        }
    }
    return literals;
}

QStringList sourceTexts(const QString& folder)
{
    QSet<QString> texts;
    const QDir root(folder);
    QDirIterator files(folder, { QStringLiteral("*.cpp"), QStringLiteral("*.h") }, QDir::Files,
        QDirIterator::Subdirectories);
    while (files.hasNext()) {
        const QString path = files.next();
        // The leading slash lets a tests folder directly below the root match "/tests/" as well.
        // The path is relative, so a tests folder above the root does not count.
        const QString relative = QLatin1Char('/') + root.relativeFilePath(path);
        if (relative.contains(QLatin1String("/tests/")))
            continue;
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            continue;
        const QString source = QString::fromUtf8(file.readAll());
        for (const QString& literal : stringLiterals(source)) {
            if (std::any_of(literal.cbegin(), literal.cend(), [](QChar c) { return c.unicode() >= 0x80; }))
                texts.insert(literal);
        }
    }
    QStringList sorted(texts.begin(), texts.end());
    sorted.sort();
    return sorted;
}

}
