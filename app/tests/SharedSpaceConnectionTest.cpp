// The connection's collaboration store: its lock goes with sign-out, even while a refresh runs.
#include "ConnectionFixture.h"

#include "cloud/collaboration/SharedSpace.h"
#include "sync/ReplicaError.h"
#include "sync/ReplicaLock.h"

#include <QFile>

namespace prane {
namespace {

    using testing::CloudServiceDouble;

    // The probe takes the lock itself: a ReplicaError from the constructor reads as held. A lock
    // that was obtained is a local, so it goes out of scope on return.
    bool lockFree(const QString& statePath)
    {
        try {
            ReplicaLock lock(statePath);
            return true;
        } catch (const ReplicaError&) {
            return false;
        }
    }

    TEST(SharedSpaceConnection, SignOutReleasesTheLockWhileARefreshRuns)
    {
        CloudServiceDouble service;
        ASSERT_TRUE(service.start());
        testing::CloudManifest manifest(service.baseAddress());
        testing::Device desk(QStringLiteral("space-lock"));
        desk.link();
        SharedSpace* space = desk.account->sharedSpace();
        ASSERT_NE(space, nullptr);
        const AccountClient* client = desk.account->service();
        const std::optional<AccountSessionRecord> session = client->session();
        ASSERT_TRUE(session && session->device && session->data_generation);
        // The state file's name is derived from endpoint, user, device and data generation, joined
        // with '|' in this order. A different order or separator would probe a path the space
        // doesn't use.
        const QString identity = client->endpoint().toString() + u'|' + session->user.id + u'|'
            + session->device->id + u'|' + *session->data_generation;
        const QString statePath
            = SharedSpace::defaultStorageFolder() + u'/' + SharedSpace::stateFileName(identity);

        QCoro::waitFor(space->refresh());
        ASSERT_TRUE(space->ready()) << space->message().toStdString();
        // Ties the computed path to the space. For a wrong path the probe after sign-out would
        // succeed without showing anything.
        EXPECT_TRUE(QFile::exists(statePath + QStringLiteral(".lock")));
        EXPECT_FALSE(lockFree(statePath));

        // A sync cycle's refresh waits for the service while the user signs out.
        CloudServiceDouble::Fault hold;
        hold.kind = CloudServiceDouble::Fault::Kind::hold;
        hold.method = "GET";
        // Anchored at both ends, so GETs for longer paths that merely contain the word are not
        // held.
        hold.pathPattern = QStringLiteral("^collaboration$");
        service.addFault(hold);
        QCoro::waitFor(desk.account->synchronize());
        // Sign-out must begin only once the refresh's request sits at the service, otherwise no
        // refresh would be under way.
        ASSERT_TRUE(testing::waitUntil([&] { return service.heldCount() == 1; }));
        QCoro::waitFor(desk.account->signOut());
        EXPECT_EQ(desk.account->sharedSpace(), nullptr);
        EXPECT_TRUE(lockFree(statePath));
        // Released after the lock check, so the lock was free while the request was still
        // unanswered.
        service.releaseHeld();
        EXPECT_TRUE(testing::waitUntil([&] { return service.heldCount() == 0; }));
    }

}
}
