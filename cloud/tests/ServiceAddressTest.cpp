// The address of a service the user hosts: what is taken, what is refused and why.
#include "cloud/environment/ServiceAddress.h"

#include "platform/UserDefaults.h"
#include "testing/TestEnvironment.h"

#include <QFileInfo>
#include <QRegularExpression>

#include <gtest/gtest.h>

namespace prane {
namespace {

    TEST(ServiceAddress, TakesHttpsAnywhereAndHttpOnlyOnThisComputer)
    {
        const struct {
            const char* given;
            const char* taken; // empty: refused
            const char* problem; // a part of the sentence
        } cases[] = {
            { "https://planner.example.org/v1/", "https://planner.example.org/v1/", "" },
            { "  https://planner.example.org:8443/home/v1/ ", "https://planner.example.org:8443/home/v1/", "" },
            { "HTTPS://Planner.Example.org/v1/", "https://planner.example.org/v1/", "" },
            { "http://127.0.0.1:8080/v1/", "http://127.0.0.1:8080/v1/", "" },
            { "http://localhost:8080/v1/", "http://localhost:8080/v1/", "" },
            { "", "", "請輸入服務位址" },
            { "planner.example.org/v1/", "", "https://" },
            { "ftp://planner.example.org/v1/", "", "https://" },
            { "http://planner.example.org/v1/", "", "只有這台電腦" },
            { "http://192.168.1.2/v1/", "", "只有這台電腦" },
            // The account client takes http only on these two names.
            { "http://127.1.2.3/v1/", "", "只有這台電腦" },
            { "http://[::1]:8080/v1/", "", "只有這台電腦" },
            { "http://localhost.example.org/v1/", "", "只有這台電腦" },
            { "https://planner.example.org/", "", "/v1/" },
            { "https://planner.example.org/v1", "", "/v1/" },
            { "https://planner.example.org/v1/sync", "", "/v1/" },
            { "https://me@planner.example.org/v1/", "", "帳號或密碼" },
            { "https://me:secret@planner.example.org/v1/", "", "帳號或密碼" },
            { "https://@planner.example.org/v1/", "", "帳號或密碼" },
            { "https://planner.example.org/v1/?x=1", "", "查詢" },
            { "https://planner.example.org/v1/?", "", "查詢" },
            { "https://planner.example.org/v1/#top", "", "片段" },
            { "https:///v1/", "", "" },
        };
        for (const auto& c : cases) {
            const ServiceAddress::Checked checked = ServiceAddress::check(QString::fromUtf8(c.given));
            SCOPED_TRACE(c.given);
            if (*c.taken) {
                EXPECT_TRUE(checked.valid()) << checked.problem.toStdString();
                EXPECT_EQ(checked.url.toString(QUrl::FullyEncoded), QString::fromUtf8(c.taken));
            } else {
                EXPECT_FALSE(checked.valid());
                EXPECT_TRUE(checked.problem.contains(QString::fromUtf8(c.problem))) << checked.problem.toStdString();
            }
        }
    }

    TEST(ServiceAddress, KeepsOnlyAValidAddressAndNamesEachApart)
    {
        UserDefaults defaults(QFileInfo(testing::makeTemporaryFolder(QStringLiteral("address"))).fileName());
        EXPECT_TRUE(ServiceAddress::stored(defaults).isEmpty());
        ServiceAddress::store(defaults, QStringLiteral("https://planner.example.org/v1/"));
        EXPECT_EQ(ServiceAddress::stored(defaults), QStringLiteral("https://planner.example.org/v1/"));
        // A settings file edited by hand to an address that is not valid counts as none.
        ServiceAddress::store(defaults, QStringLiteral("http://planner.example.org/v1/"));
        EXPECT_TRUE(ServiceAddress::stored(defaults).isEmpty());
        ServiceAddress::store(defaults, QString());
        EXPECT_TRUE(ServiceAddress::stored(defaults).isEmpty());

        const QString one = ServiceAddress::scopedName(QStringLiteral("x"), QStringLiteral("https://a.example/v1/"));
        const QString two = ServiceAddress::scopedName(QStringLiteral("x"), QStringLiteral("https://b.example/v1/"));
        EXPECT_NE(one, two);
        EXPECT_EQ(one, ServiceAddress::scopedName(QStringLiteral("x"), QStringLiteral("https://a.example/v1/")));
        EXPECT_TRUE(QRegularExpression(QStringLiteral("\\A[0-9a-f]{16}\\z"))
                        .match(ServiceAddress::key(QStringLiteral("https://a.example/v1/")))
                        .hasMatch());
    }

}
}
