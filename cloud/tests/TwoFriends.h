#pragma once

#include "cloud/collaboration/SharedSpace.h"
#include "cloud/tests/SignedInClient.h"
#include "testing/TestEnvironment.h"

#include <QDir>

#include <gtest/gtest.h>

#include <memory>

namespace prane::testing {

// Two accounts of the service double who are friends ("alice" invited "bob", both share their
// schedule), each signed in with its own account client and holding its own collaboration store
// on a folder of its own. Neither store has been refreshed.
struct TwoFriends {
    CloudServiceDouble service;
    std::unique_ptr<AccountClient> aliceClient;
    std::unique_ptr<AccountClient> bobClient;
    QString aliceFolder = makeTemporaryFolder(QStringLiteral("alice-space"));
    QString bobFolder = makeTemporaryFolder(QStringLiteral("bob-space"));
    std::unique_ptr<SharedSpace> alice;
    std::unique_ptr<SharedSpace> bob;
    // The friendship's "id", as both snapshots list it.
    QString friendshipID;

    TwoFriends()
    {
        if (!service.start()) {
            ADD_FAILURE() << "the service double did not start";
            return;
        }
        aliceClient = signedInClient(service, QStringLiteral("alice"));
        bobClient = signedInClient(service, QStringLiteral("bob"));
        friendshipID = service.befriend(QStringLiteral("alice"), QStringLiteral("bob"), true, true);
        alice = std::make_unique<SharedSpace>(aliceClient.get(), aliceFolder);
        bob = std::make_unique<SharedSpace>(bobClient.get(), bobFolder);
        service.clearRequests();
    }

    // Refreshes both stores; true when both are ready.
    bool refreshBoth()
    {
        await(alice->refresh());
        await(bob->refresh());
        return alice->ready() && bob->ready();
    }

    // A new store for alice on her folder, as after a restart: the old one goes first.
    void restartAlice()
    {
        alice.reset();
        alice = std::make_unique<SharedSpace>(aliceClient.get(), aliceFolder);
    }

    // The state files (".json") in a store's folder.
    static QStringList stateFiles(const QString& folder)
    {
        return QDir(folder).entryList({ QStringLiteral("*.json") }, QDir::Files, QDir::Name);
    }

    // The bodies of the commands posted so far, in order.
    QList<AccountJSON> postedCommands() const
    {
        QList<AccountJSON> bodies;
        for (const auto& request : service.requests())
            if (request.method == "POST" && request.target.endsWith("/collaboration/commands"))
                bodies.append(AccountJSON::parse(request.body));
        return bodies;
    }
};

}
