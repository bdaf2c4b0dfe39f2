// Arbitrary bytes as one request line of the conversation, handled over a planner on a data file in a
// temporary folder. Every input must get one JSON object back on one line, through one save at most.
#include "conversation/ConversationProtocol.h"
#include "conversation/tests/PlannerOnFile.h"
#include "wire/AccountJSON.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <cstdlib>

namespace {

struct Harness {
    QTemporaryDir folder;
    std::unique_ptr<prane::testing::PlannerOnFile> store;
    std::unique_ptr<prane::ConversationProtocol> protocol;
};

Harness* harness = nullptr;

}

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    static QCoreApplication application(*argc, *argv);
    harness = new Harness;
    if (!harness->folder.isValid())
        std::abort();
    // A fixed clock, so that inputs carrying an "expiresAt" in [now, now + 60] reach the operations.
    auto& store = harness->store = std::make_unique<prane::testing::PlannerOnFile>(
        harness->folder.path() + QStringLiteral("/planner.json"));
    for (const double offset : { -1800.0, 600.0, 86400.0 })
        store->planner.add(QStringLiteral("項目"), QString(), store->now.addingSeconds(offset),
            store->now.addingSeconds(-3600), store->calendar);
    store->file.save(store->planner);
    harness->protocol = std::make_unique<prane::ConversationProtocol>(store->store());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const int saves = harness->store->saves;
    const QByteArray reply
        = harness->protocol->handle(QByteArrayView(reinterpret_cast<const char*>(data), qsizetype(size)));
    if (reply.isEmpty() || reply.contains('\n') || harness->store->saves - saves > 1)
        std::abort();
    const prane::AccountJSON parsed = prane::AccountJSON::parse(reply);
    if (parsed.kind() != prane::AccountJSON::Kind::object || !parsed.value(QStringLiteral("ok")).boolValue())
        std::abort();
    return 0;
}
