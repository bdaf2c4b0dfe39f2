#include "mcp/McpServer.h"
#include "mcp/McpSession.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

#include <csignal>
#include <cstdio>

#include <unistd.h>

namespace {

// The exit statuses the planner uses too.
constexpr int exitSuccess = 0;
constexpr int exitUsage = 2;

void writeLine(std::FILE* stream, const QString& text)
{
    std::fputs((text + QLatin1Char('\n')).toUtf8().constData(), stream);
    std::fflush(stream);
}

}

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    // Qt's own words of the command line (usage, options, unknown option, missing value) in
    // Traditional Chinese, as the planner prints them.
    auto* translator = new QTranslator(&application);
    if (translator->load(QLocale(QLocale::Chinese, QLocale::TraditionalHanScript, QLocale::Taiwan),
            QStringLiteral("qtbase"), QStringLiteral("_"),
            QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        QCoreApplication::installTranslator(translator);

    QCommandLineParser parser;
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    parser.setApplicationDescription(QStringLiteral(
        "普蘭的 MCP 伺服器：經由標準輸入與輸出，把普蘭的工具提供給 MCP 主機。普蘭須已在執行。"));
    const QCommandLineOption dataFileOption(QStringLiteral("data-file"),
        QStringLiteral("要對話的普蘭所用的資料檔，即啟動它時的 --data-file（預設為普蘭自己的資料檔）。"),
        QStringLiteral("路徑"));
    const QCommandLineOption helpOption(
        { QStringLiteral("h"), QStringLiteral("help") }, QStringLiteral("顯示這份說明後結束。"));
    const QCommandLineOption versionOption(
        { QStringLiteral("v"), QStringLiteral("version") }, QStringLiteral("顯示版本後結束。"));
    parser.addOptions({ dataFileOption, helpOption, versionOption });

    QString usageError;
    if (!parser.parse(QCoreApplication::arguments()))
        usageError = parser.errorText();
    else if (parser.isSet(helpOption)) {
        writeLine(stdout, parser.helpText().trimmed());
        return exitSuccess;
    } else if (parser.isSet(versionOption)) {
        writeLine(stdout, QStringLiteral("divavozaz-mcp " PRANE_VERSION));
        return exitSuccess;
    } else if (!parser.positionalArguments().isEmpty())
        usageError = QStringLiteral("多餘的參數「%1」。").arg(parser.positionalArguments().constFirst());
    // An empty value would name the working directory rather than a file.
    else if (parser.isSet(dataFileOption) && parser.value(dataFileOption).isEmpty())
        usageError = QCoreApplication::translate("QCommandLineParser", "Missing value after '%1'.")
                         .arg(QStringLiteral("--data-file"));
    if (!usageError.isEmpty()) {
        writeLine(stderr, usageError + QLatin1Char('\n') + parser.helpText().trimmed());
        return exitUsage;
    }

    // A host that goes away makes the next write fail; serving then ends.
    std::signal(SIGPIPE, SIG_IGN);
    // The planner opens a relative path from its own working folder: the same rule finds its socket.
    const bool ownDataFile = !parser.isSet(dataFileOption);
    const QString path = ownDataFile
        ? prane::PlannerTools::defaultDataFilePath()
        : QDir::cleanPath(QDir::current().absoluteFilePath(parser.value(dataFileOption)));
    prane::McpServer server(prane::PlannerTools(path, ownDataFile));
    prane::McpSession(server, STDIN_FILENO, STDOUT_FILENO).run();
    return exitSuccess;
}
