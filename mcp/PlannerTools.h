#pragma once

#include "mcp/BridgeClient.h"
#include "wire/AccountJSON.h"

#include <QString>

#include <chrono>
#include <optional>

namespace prane {

// The planner's four conversation operations as tools: their descriptions and schemas, and each
// call made into one request on the planner's socket, whose reply becomes the tool's result.
class PlannerTools {
public:
    // How far ahead of the system clock a request's "expiresAt" lies; the planner accepts up to 60 s.
    static constexpr double requestLifetime = 10;
    // The planner reads at most this many bytes of one request line.
    static constexpr qsizetype requestLimit = 131072;

    // `defaultDataFile`: the path is the release planner's own, which it opens without options.
    PlannerTools(QString dataFilePath, bool defaultDataFile);

    // The "tools" of a tools/list result.
    static AccountJSON definitions();
    // The data file the release planner opens without options: in the desktop's data folder.
    static QString defaultDataFilePath();
    static bool isTool(const QString& name);

    // The tool error for a call the planner need not be asked about: an unknown tool, or arguments
    // outside the tool's input schema (named with what they must be); none for a call to make.
    static std::optional<AccountJSON> refusalOf(const QString& name, const AccountJSON::Object& arguments);
    // The tools/call result: the planner's reply as structured content and text, or a tool error
    // with the planner's sentence or the reason it could not be asked. Arguments that do not fit the
    // tool's input schema are refused, naming the argument, without asking the planner. A readable
    // `cancelDescriptor` ends the wait for the planner (see BridgeClient::exchange).
    // `heard` (when given) says whether the planner answered, or held the call to its deadline.
    enum class Heard { notAsked, answered, silent, other };
    AccountJSON call(const QString& name, const AccountJSON::Object& arguments, int cancelDescriptor = -1,
        Heard* heard = nullptr) const;
    // The tool error for a call that was not sent because the planner held an earlier one to its
    // deadline and has not answered since.
    static AccountJSON plannerSilentRefusal(const QString& name);
    // The tool error for a call refused because `waiting` calls already wait for the planner.
    static AccountJSON queueFullRefusal(const QString& name, int waiting);

    const QString& dataFilePath() const { return m_dataFilePath; }

private:
    static AccountJSON toolError(const QString& sentence);
    // What a call too large to send is told: the planner's own refusal for an item past its limits,
    // else to split the call or, for one item, to shorten it.
    static QString oversizedAdvice(const QString& name, const AccountJSON::Object& arguments);
    // `socketLeft`: a socket file is there with nothing listening on it (a planner that ended
    // without removing it), rather than none at all.
    QString notRunningSentence(bool socketLeft) const;

    QString m_dataFilePath;
    bool m_defaultDataFile;
    BridgeClient m_client;
};

}
