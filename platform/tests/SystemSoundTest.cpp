#include "platform/SystemSound.h"

#include <QFileInfo>

#include <gtest/gtest.h>

using namespace prane;

// The chime's name must land on a sound the installed freedesktop theme really has, or every
// chime would fall back to the beep.
TEST(SystemSound, GlassMapsToAnInstalledThemeSound)
{
    const QString eventId = freedesktopEventId(QStringLiteral("Glass"));
    ASSERT_FALSE(eventId.isEmpty());
    EXPECT_TRUE(QFileInfo::exists(
        QStringLiteral("/usr/share/sounds/freedesktop/stereo/") + eventId + QStringLiteral(".oga")))
        << eventId.toStdString();
    EXPECT_TRUE(freedesktopEventId(QStringLiteral("glass")).isEmpty());
    EXPECT_EQ(SoundLibrary::system()->soundNamed(QStringLiteral("NoSuchSound")), nullptr);
}
