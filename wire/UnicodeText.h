#pragma once

#include <QString>

namespace prane::UnicodeText {

// User-perceived characters (extended grapheme clusters): a Chinese character, an emoji with its
// modifiers or a letter with a combining accent each count 1.
qsizetype graphemeCount(const QString& text);

// Whether the text has at most `limit` user-perceived characters; counts only text longer than
// that in code units.
bool withinLength(const QString& text, qsizetype limit);

// Removes every Unicode white-space and line-break character at both ends (space separators,
// U+0009 to U+000D, U+0085, U+2028, U+2029).
QString trimmed(const QString& text);

}
