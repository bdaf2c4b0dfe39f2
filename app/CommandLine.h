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
// "--qa-clock-file PATH", "--smoke-test", "--help" and "--version". Every build understands all of
// them; which build accepts which is the launch's decision.
struct CommandLine {
    enum class Request { launch, help, version };

    Request request = Request::launch;
    // The value of the first "--data-file" and of the first "--qa-clock-file".
    std::optional<QString> dataFile;
    std::optional<QString> clockFile;
    bool smokeTest = false;
    // Empty when the line was understood; otherwise one line naming the unknown option, the option
    // without its value or the stray argument.
    QString usageError;

    // `arguments` start with the executable's path, as QCoreApplication::arguments() gives them
    // (Qt's own options removed).
    static CommandLine parse(const QStringList& arguments);
    // The usage with the options `build` accepts.
    static QString helpText(const BuildClassification& build);

    bool operator==(const CommandLine&) const = default;
};

}
