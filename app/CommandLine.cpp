/*
 * Turns the process arguments into a CommandLine and answers on the terminal when the planner is
 * not to start. parse() knows nothing of the build: it accepts the options of every build and
 * stops at the first problem, which it leaves in usageError. answer() runs after it, applies the
 * build's rules and picks the exit status. Parsing and help share the table in configure(), so an
 * option added there is both read and described. What goes on to Qt is put together afresh from
 * the parsed fields.
 */
#include "app/CommandLine.h"

#include "app/LaunchPlan.h"
#include "app/account/DesktopConnection.h"
#include "cloud/environment/ServiceAddress.h"
#include "platform/Bundle.h"
#include "platform/Terminal.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QPluginLoader>

namespace prane {

namespace {

    const QString dataFileName = QStringLiteral("data-file");
    const QString clockFileName = QStringLiteral("qa-clock-file");
    const QString smokeTestName = QStringLiteral("smoke-test");
    const QString serviceUrlName = QStringLiteral("service-url");
    const QString helpName = QStringLiteral("help");
    const QString versionName = QStringLiteral("version");
    const QString platformName = QStringLiteral("platform");
    const QString sessionName = QStringLiteral("session");

    QCommandLineOption option(
        const QStringList& names, const QString& description, const QString& valueName, bool shown)
    {
        QCommandLineOption result(names, description, valueName);
        // Hiding affects the help text alone; the parser still reads the option.
        if (!shown)
            result.setFlags(QCommandLineOption::HiddenFromHelp);
        return result;
    }

    // Every option, so that each build reads the same line; those `build` does not accept are left
    // out of the help.
    void configure(QCommandLineParser& parser, const BuildClassification* build)
    {
        // A null `build` means parsing, where no help is printed and nothing needs hiding.
        const bool dataFile = !build || build->acceptsDataFile();
        const bool testOptions = !build || build->acceptsTestOptions();
        // By default a single dash starts a cluster of one-letter options, so "-platform" would be
        // read as "-p -l -a" and so on. This mode makes it the same as "--platform", the form Qt's
        // own options are usually written in.
        parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
        parser.setApplicationDescription(QStringLiteral("普蘭：只規劃今天與明天的桌面行程。"));
        parser.addOption(option({ dataFileName },
            build && build->qa
                ? QStringLiteral("隔離測試的資料檔（必填）。")
                : QStringLiteral("改用這份資料檔（預設為 ~/.local/share/DivavOzaz/planner.json）。"),
            QStringLiteral("路徑"), dataFile));
        parser.addOption(option({ clockFileName },
            QStringLiteral(
                "情境時鐘的控制檔：寫入 ISO 8601 時間（如 2030-01-01T08:00:00+08:00），時鐘就跳到那一刻。"),
            QStringLiteral("檔案"), testOptions));
        parser.addOption(option({ serviceUrlName },
            QStringLiteral("自架同步服務的位址（https://…/v1/），存入設定後用來登入同步。"), QStringLiteral("位址"),
            !build || DesktopConnection::takesServiceAddress()));
        parser.addOption(option({ smokeTestName },
            QStringLiteral(
                "在尚不存在的資料檔上執行內建的端對端測試，於資料檔旁寫下 smoke-result.json 後結束；"
                "全部檢查通過時結束碼為 0。"),
            {}, testOptions));
        parser.addOption(
            option({ QStringLiteral("h"), helpName }, QStringLiteral("顯示這份說明後結束。"), {}, true));
        parser.addOption(
            option({ QStringLiteral("v"), versionName }, QStringLiteral("顯示版本後結束。"), {}, true));
        parser.addOption(option({ platformName },
            QStringLiteral("Qt 的選項：使用這個平台外掛（xcb、wayland、offscreen 等）。"),
            QStringLiteral("名稱"), true));
        parser.addOption(
            option({ sessionName }, QStringLiteral("Qt 的選項：工作階段管理員還原普蘭時給的識別碼。"),
                QStringLiteral("識別碼"), true));
    }

    // The unknown option `name` as the user wrote it, dashes included.
    QString spelling(const QStringList& arguments, const QString& name)
    {
        // The parser reports names without dashes, so the text is looked up again. The executable
        // is skipped, and the search ends at "--", after which nothing is an option. For the name
        // "foo", the argument "-foo=1" is cut to "-foo", has one dash and matches, so "-foo" is
        // returned.
        for (const QString& argument : arguments.mid(1)) {
            if (argument == QLatin1String("--"))
                break;
            const QString written = argument.section(QLatin1Char('='), 0, 0);
            qsizetype dashes = 0;
            while (dashes < written.size() && written.at(dashes) == QLatin1Char('-'))
                ++dashes;
            if (dashes > 0 && written.mid(dashes) == name)
                return written;
        }
        return QStringLiteral("--") + name;
    }

    QString missingValue(const QString& option)
    {
        // Borrows the text and translation context of Qt's parser, so this message reads like the
        // ones Qt produces itself.
        return QCoreApplication::translate("QCommandLineParser", "Missing value after '%1'.").arg(option);
    }

}

// The order of the checks decides what wins. An unknown option or a missing last value fails
// first, even beside "--help". Help comes before version, and both come before stray arguments and
// bad values, so "--help extra" still shows the help. After an error the remaining fields may be
// unset, so callers must look at usageError before using them.
CommandLine CommandLine::parse(const QStringList& arguments)
{
    QCommandLineParser parser;
    configure(parser, nullptr);
    CommandLine line;
    if (!parser.parse(arguments)) {
        const QStringList unknown = parser.unknownOptionNames();
        // With no unknown name the failure is of another kind, such as an option at the end of the
        // line without its value, and the parser's own text describes it.
        line.usageError = unknown.isEmpty()
            ? parser.errorText()
            : QCoreApplication::translate("QCommandLineParser", "Unknown option '%1'.")
                  .arg(spelling(arguments, unknown.constFirst()));
        return line;
    }
    if (parser.isSet(helpName)) {
        line.request = Request::help;
        return line;
    }
    if (parser.isSet(versionName)) {
        line.request = Request::version;
        return line;
    }
    if (!parser.positionalArguments().isEmpty()) {
        line.usageError = QStringLiteral("多餘的參數「%1」。").arg(parser.positionalArguments().constFirst());
        return line;
    }
    // An empty value would name the working directory rather than a file.
    for (const auto& [name, value] :
        { std::pair { dataFileName, &line.dataFile }, std::pair { clockFileName, &line.clockFile } }) {
        if (!parser.isSet(name))
            continue;
        // When an option is repeated the first value counts; later ones are neither used nor
        // checked.
        const QString first = parser.values(name).constFirst();
        if (first.isEmpty()) {
            line.usageError = missingValue(QStringLiteral("--") + name);
            return line;
        }
        *value = first;
    }
    if (parser.isSet(serviceUrlName)) {
        const QString given = parser.values(serviceUrlName).constFirst();
        // The parser takes whatever follows as the value: "--service-url --help" yields "--help"
        // as the address and leaves help unset. The leading dash gives this away, and it is
        // reported as a missing value.
        if (given.isEmpty() || given.startsWith(u'-')) {
            line.usageError = missingValue(QStringLiteral("--") + serviceUrlName);
            return line;
        }
        const ServiceAddress::Checked checked = ServiceAddress::check(given);
        if (!checked.valid()) {
            line.usageError = QStringLiteral("--service-url：") + checked.problem;
            return line;
        }
        // Keeps the address as the check returned it, in encoded form, which can differ from what
        // was typed.
        line.serviceUrl = checked.url.toString(QUrl::FullyEncoded);
    }
    line.smokeTest = parser.isSet(smokeTestName);
    // Qt would take an option that follows as the value, or abort on a plugin it cannot load.
    for (const auto& [name, value] :
        { std::pair { platformName, &line.platform }, std::pair { sessionName, &line.session } }) {
        if (!parser.isSet(name))
            continue;
        const QString first = parser.values(name).constFirst();
        if (first.isEmpty() || first.startsWith(u'-')) {
            // These two are usually written with one dash, so the message repeats the user's
            // spelling.
            line.usageError = missingValue(spelling(arguments, name));
            return line;
        }
        *value = first;
    }
    if (line.platform) {
        // Qt reads "name:plugin options".
        const QStringList installed = platformNames();
        // Only the part before the colon names the plugin: "Wayland:x" is looked up as "wayland".
        // It is lowered because platformNames() returns lower case, while line.platform keeps the
        // full text for Qt.
        if (!installed.contains(line.platform->section(u':', 0, 0).toLower())) {
            line.usageError = QStringLiteral("沒有名為「%1」的 Qt 平台外掛；已安裝的有：%2。")
                                  .arg(*line.platform, installed.join(QStringLiteral("、")));
            return line;
        }
    }
    return line;
}

QStringList CommandLine::platformNames()
{
    QStringList folders;
    // This variable names a folder that holds the plugins directly, whereas the library paths
    // below hold them in a "platforms" subfolder.
    if (const QString path = qEnvironmentVariable("QT_QPA_PLATFORM_PLUGIN_PATH"); !path.isEmpty())
        folders << path;
    for (const QString& path : QCoreApplication::libraryPaths())
        folders << path + QStringLiteral("/platforms");
    QStringList names;
    for (const QString& folder : std::as_const(folders)) {
        // A file that is not a Qt plugin has empty metadata, so the chain of lookups ends in an
        // empty array and adds no name. One plugin may list several keys.
        for (const QFileInfo& file : QDir(folder).entryInfoList(QDir::Files)) {
            // The plugin's metadata is read from the file; the library is not loaded.
            const QJsonArray keys = QPluginLoader(file.absoluteFilePath())
                                        .metaData()
                                        .value(QLatin1String("MetaData"))
                                        .toObject()
                                        .value(QLatin1String("Keys"))
                                        .toArray();
            for (const QJsonValue& key : keys)
                names << key.toString().toLower();
        }
    }
    // The same folder can be reached through both the variable and a library path; sorting gives
    // the error message a stable order.
    names.removeDuplicates();
    names.sort();
    return names;
}

// Answers to a request go to standard output with success, and refusals to standard error with a
// failing status. The line's own errors are reported before the build's objections, so a malformed
// service address is named as such even in a build that takes none.
std::optional<int> CommandLine::answer(const BuildClassification& build) const
{
    if (request == Request::help) {
        Terminal::writeLine(stdout, helpText(build).trimmed());
        return ExitStatus::success;
    }
    if (request == Request::version) {
        const Bundle bundle = Bundle::main();
        Terminal::writeLine(stdout,
            QFileInfo(QCoreApplication::applicationFilePath()).fileName() + QLatin1Char(' ')
                + bundle.stringValue(QStringLiteral("CFBundleShortVersionString")).value_or(QString())
                + QStringLiteral(" (") + bundle.bundleIdentifier() + QLatin1Char(')'));
        return ExitStatus::success;
    }
    if (!usageError.isEmpty()) {
        Terminal::writeLine(stderr, usageError + QLatin1Char('\n') + helpText(build).trimmed());
        return ExitStatus::usage;
    }
    // parse() accepts this option for every build, so the builds that do not take it refuse it
    // here.
    if (serviceUrl && !DesktopConnection::takesServiceAddress()) {
        Terminal::writeLine(stderr,
            QStringLiteral("這個版本不與自架服務同步，不接受 --service-url。\n") + helpText(build).trimmed());
        return ExitStatus::usage;
    }
    // The plan is made just to learn whether the build would refuse, and is then dropped. For a
    // refusal, an isolated build returns 2 and any other returns 1.
    if (!planLaunch(build, *this)) {
        Terminal::writeLine(stderr, launchRefusalText());
        // A build that refuses whatever the options is no fault of the command line.
        return build.isolatedMode() ? ExitStatus::usage : ExitStatus::failure;
    }
    return std::nullopt;
}

QStringList CommandLine::qtArguments(const QString& executable) const
{
    // For the platform "offscreen" and no session this gives the executable, "-platform" and
    // "offscreen". Name and value are separate arguments, as Qt expects them.
    QStringList arguments { executable };
    if (platform)
        arguments << QStringLiteral("-platform") << *platform;
    if (session)
        arguments << QStringLiteral("-session") << *session;
    return arguments;
}

// Nothing is parsed here: the parser is configured for this build just to format its options. Qt
// takes the program's name from the application object, so one must exist.
QString CommandLine::helpText(const BuildClassification& build)
{
    QCommandLineParser parser;
    configure(parser, &build);
    return parser.helpText();
}

}
