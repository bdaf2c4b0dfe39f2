/*
 * Writes text lines to a stream, and puts a filter in front of Qt's message handler that drops a
 * few known warnings and passes the rest to the handler it replaced.
 */
#include "platform/Terminal.h"

#include <QByteArray>

namespace prane::Terminal {

namespace {

    QtMessageHandler nextHandler = nullptr;

    void filterMessage(QtMsgType type, const QMessageLogContext& context, const QString& message)
    {
        if (isHarmlessMessage(type, message))
            return;
        if (nextHandler)
            nextHandler(type, context, message);
    }

}

void writeLine(std::FILE* stream, const QString& text)
{
    const QByteArray line = text.toUtf8() + '\n';
    std::fwrite(line.constData(), 1, size_t(line.size()), stream);
    std::fflush(stream);
}

bool isHarmlessMessage(QtMsgType type, const QString& message)
{
    // Only warnings qualify; the same text at another level still gets through.
    if (type != QtWarningMsg)
        return false;
    return message.startsWith(QLatin1String("QStandardPaths: XDG_RUNTIME_DIR not set, defaulting to "))
        || message == QLatin1String("This plugin does not support propagateSizeHints()")
        || message == QLatin1String("This plugin does not support raise()");
}

void installMessageFilter()
{
    // A second install gets the filter itself back as the previous handler; storing that would
    // make filterMessage() call itself without end.
    const QtMessageHandler previous = qInstallMessageHandler(&filterMessage);
    if (previous != &filterMessage)
        nextHandler = previous;
}

}
