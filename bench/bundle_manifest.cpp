// The manifest is read anew at every lookup; this keeps an eye on what one lookup costs.
#include "platform/Bundle.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

static void BundleLookup(benchmark::State& state)
{
    QTemporaryDir folder;
    QFile file(folder.filePath("Info.json"));
    file.open(QIODevice::WriteOnly);
    file.write(R"({"CFBundleIdentifier": "app.divavozaz.desk", "DivavOzazPublicBeta": false,
                  "DivavOzazEnvironment": "legacy", "CFBundleShortVersionString": "0.7.0"})");
    file.close();
    const prane::Bundle bundle(folder.path());
    for (auto _ : state)
        benchmark::DoNotOptimize(bundle.boolValue("DivavOzazPublicBeta"));
}
BENCHMARK(BundleLookup);

BENCHMARK_MAIN();
