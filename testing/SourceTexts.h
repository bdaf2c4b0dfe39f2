#pragma once

#include <QString>
#include <QStringList>

namespace prane::testing {

// The string literals of the C++ sources below `folder` (tests/ folders left out) that hold a
// character outside ASCII, each once, sorted: the texts a library can show. Comments are skipped;
// escape sequences stay as written.
QStringList sourceTexts(const QString& folder);

// The same for one source text.
QStringList stringLiterals(QStringView source);

}
