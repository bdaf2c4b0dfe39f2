#pragma once

#include <QString>
#include <QtGlobal>

#include <cstdio>

namespace prane::Terminal {

// Writes `text` as UTF-8 followed by a line feed, and flushes, so that the line is out before the
// process ends however it ends.
void writeLine(std::FILE* stream, const QString& text);

// Qt's warnings that say nothing the user can act on: the runtime folder Qt chose itself when
// XDG_RUNTIME_DIR is unset, and what the headless platform cannot do with a window.
bool isHarmlessMessage(QtMsgType type, const QString& message);

// Drops those warnings; every other message goes to the handler installed before. Install it before
// the application object, whose construction prints the first of them.
void installMessageFilter();

}
