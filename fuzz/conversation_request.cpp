// Arbitrary bytes as one request line of the conversation bridge, handled by a store on a planner in
// a temporary folder. Every input must get one JSON object back on one line.
#include "wire/AccountJSON.h"
#include "DivavOzazMacBeta/DeskStore.h"
#include "platform/SystemSound.h"
#include "platform/UserDefaults.h"

#include <QCoreApplication>
#include <QTemporaryDir>
#include <QTimeZone>

#include <cstdlib>

namespace {

class SilentSounds final : public prane::SoundLibrary {
public:
    std::shared_ptr<prane::SystemSound> soundNamed(const QString&) override { return nullptr; }
    void beep() override { }
};

struct Harness {
    QTemporaryDir folder;
    std::unique_ptr<prane::UserDefaults> defaults;
    std::unique_ptr<prane::DeskStore> store;
};

Harness* harness = nullptr;
constexpr double fixedNow = 1893459600; // 2030-01-01T09:00:00+08:00

}

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    static QCoreApplication application(*argc, *argv);
    harness = new Harness;
    if (!harness->folder.isValid())
        std::abort();
    qputenv("HOME", harness->folder.path().toUtf8());
    qputenv("XDG_CONFIG_HOME", (harness->folder.path() + QStringLiteral("/config")).toUtf8());
    harness->defaults = std::make_unique<prane::UserDefaults>(QStringLiteral("fuzz"));
    prane::DeskStoreEnvironment environment;
    // A fixed wall clock, so that inputs carrying an "expiresAt" in [now, now + 60] reach the operations.
    environment.wallClock = [] { return prane::Date::fromUnixSeconds(fixedNow); };
    environment.calendar = [] { return prane::Calendar(QTimeZone("Asia/Taipei")); };
    environment.sounds = std::make_shared<SilentSounds>();
    environment.defaults = harness->defaults.get();
    harness->store
        = std::make_unique<prane::DeskStore>(harness->folder.path() + QStringLiteral("/planner.json"), false,
            std::function<prane::Date()>(), environment);
    if (!harness->store->readable())
        std::abort();
    for (const double offset : { -1800.0, 600.0, 86400.0 }) {
        harness->store->mutate(QStringLiteral("mac_app"), true, false, [&](prane::Planner& planner) {
            harness->store->saveItem(planner, std::nullopt, QStringLiteral("項目"), QString(),
                prane::Date::fromUnixSeconds(fixedNow + offset), harness->store->clock());
        });
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray reply = harness->store->handleConversationRequest(
        QByteArray(reinterpret_cast<const char*>(data), qsizetype(size)));
    if (reply.isEmpty() || reply.contains('\n'))
        std::abort();
    const prane::AccountJSON parsed = prane::AccountJSON::parse(reply);
    if (parsed.kind() != prane::AccountJSON::Kind::object || !parsed.value(QStringLiteral("ok")).boolValue())
        std::abort();
    return 0;
}
