#include "mcp/McpServer.h"
#include "mcp/MessageReader.h"

#include <QDir>
#include <QStringList>

#include <cerrno>
#include <csignal>
#include <cstdio>

#include <unistd.h>

namespace {

const char usage[] = "Usage: divavozaz-mcp [--data-file <path>]\n"
                     "Serves the planner's tools to an MCP host over standard input and output.\n"
                     "--data-file  the data file of the planner to talk to (default: the planner's own)\n";

bool writeAll(const QByteArray& bytes)
{
    qsizetype written = 0;
    while (written < bytes.size()) {
        const ssize_t count
            = ::write(STDOUT_FILENO, bytes.constData() + written, size_t(bytes.size() - written));
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
            return false;
        written += count;
    }
    return true;
}

}

int main(int argc, char** argv)
{
    std::optional<QString> dataFile;
    for (int index = 1; index < argc; ++index) {
        const QString argument = QString::fromLocal8Bit(argv[index]);
        if (argument == u"--help" || argument == u"-h") {
            std::fputs(usage, stdout);
            return 0;
        }
        if (argument == u"--version") {
            std::fputs("divavozaz-mcp " PRANE_VERSION "\n", stdout);
            return 0;
        }
        if (argument == u"--data-file" && index + 1 < argc) {
            dataFile = QString::fromLocal8Bit(argv[++index]);
        } else if (argument.startsWith(u"--data-file=")) {
            dataFile = argument.mid(12);
        } else {
            std::fprintf(stderr, "divavozaz-mcp: unknown argument %s\n%s", argv[index], usage);
            return 2;
        }
        if (dataFile->isEmpty()) {
            std::fprintf(stderr, "divavozaz-mcp: --data-file needs a path\n");
            return 2;
        }
    }

    // A host that goes away makes the next write fail; the loop then ends.
    std::signal(SIGPIPE, SIG_IGN);
    // The planner opens a relative path from its own working folder: the same rule finds its socket.
    const QString path = dataFile ? QDir::cleanPath(QDir::current().absoluteFilePath(*dataFile))
                                  : prane::PlannerTools::defaultDataFilePath();
    prane::McpServer server(prane::PlannerTools(path, !dataFile));
    prane::MessageReader reader(STDIN_FILENO, prane::McpServer::messageLimit);
    while (const std::optional<prane::MessageReader::Message> message = reader.next()) {
        QByteArray reply;
        if (message->oversized)
            reply = prane::McpServer::oversizedReply();
        else if (!message->bytes.trimmed().isEmpty())
            reply = server.handle(message->bytes);
        if (!reply.isEmpty() && !writeAll(reply + '\n'))
            return 0;
    }
    return 0;
}
