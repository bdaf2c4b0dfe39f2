// Shared main of every test binary: an offscreen QApplication whose HOME and XDG folders point at a
// fresh temporary folder, so that no test reads or writes a real user's files.
#include <QApplication>
#include <QDir>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <sys/stat.h>

namespace {

QByteArray makeTestHome()
{
    QByteArray base = qgetenv("TMPDIR");
    if (base.isEmpty())
        base = "/tmp";
    QByteArray pattern = base + "/divavozaz-test-XXXXXX";
    if (!mkdtemp(pattern.data()))
        std::abort();
    return pattern;
}

void pointHomeAt(const QByteArray& home)
{
    const struct {
        const char* variable;
        const char* folder;
    } folders[] = {
        { "XDG_DATA_HOME", "/.local/share" },
        { "XDG_CONFIG_HOME", "/.config" },
        { "XDG_CACHE_HOME", "/.cache" },
        { "XDG_STATE_HOME", "/.local/state" },
        { "XDG_RUNTIME_DIR", "/runtime" },
    };
    qputenv("HOME", home);
    for (const auto& entry : folders) {
        const QByteArray path = QByteArray(home + entry.folder);
        QDir().mkpath(QString::fromLocal8Bit(path));
        qputenv(entry.variable, path);
    }
    ::chmod(QByteArray(home + "/runtime").constData(), 0700);
}

}

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    const QByteArray home = makeTestHome();
    pointHomeAt(home);

    int result = 0;
    {
        QApplication application(argc, argv);
        ::testing::InitGoogleMock(&argc, argv);
        result = RUN_ALL_TESTS();
    }
    QDir(QString::fromLocal8Bit(home)).removeRecursively();
    return result;
}
