#pragma once

#include <QString>
#include <QStringList>

#include <optional>

namespace prane {

struct BuildClassification;

// The process's exit statuses.
namespace ExitStatus {
    constexpr int success = 0;
    // The start was refused by the build, or the planner could not run.
    constexpr int failure = 1;
    // The command line was not understood, or names an option this build does not take.
    constexpr int usage = 2;
}

// The command line as the user wrote it: "--data-file PATH" or "--data-file=PATH",
// "--qa-clock-file PATH", "--service-url URL", "--smoke-test", "--help" and "--version". Every build understands all of
// them; which build accepts which is the launch's decision. Of Qt's own options it takes two, in
// every build, and hands them on to Qt: "-platform NAME" (a platform plugin that is installed) and
// "-session ID" (given by the desktop's session manager when it restores the planner). Any other
// option of Qt's is unknown: Qt never sees what this line has not understood.
struct CommandLine {
    enum class Request { launch, help, version };

    Request request = Request::launch;
    // The value of the first "--data-file" and of the first "--qa-clock-file".
    std::optional<QString> dataFile;
    std::optional<QString> clockFile;
    // The first "--service-url", checked; taken only by builds that sync with a service the user
    // hosts.
    std::optional<QString> serviceUrl;
    bool smokeTest = false;
    std::optional<QString> platform;
    std::optional<QString> session;
    // Empty when the line was understood; otherwise one line naming the unknown option, the option
    // without its value or the stray argument.
    QString usageError;

    // `arguments` start with the executable's path, as QCoreApplication::arguments() gives them.
    static CommandLine parse(const QStringList& arguments);
    // The usage with the options `build` accepts.
    static QString helpText(const BuildClassification& build);
    // The names of the installed Qt platform plugins, lower case.
    static QStringList platformNames();

    // Answers "--help", "--version", a line that was not understood and a launch the build refuses,
    // on the terminal, and returns the status to exit with; empty when the planner is to start.
    // Needs an application object but no display.
    std::optional<int> answer(const BuildClassification& build) const;
    // What Qt's application object is given: the executable's path and the Qt options taken.
    QStringList qtArguments(const QString& executable) const;

    bool operator==(const CommandLine&) const = default;
};

}
