// Snapshot pages are served as the records' own text, never parsed again, and stay as they were
// frozen while the events change: the same bytes as the plain way (the events read in key order when
// the snapshot was made, each record parsed, the page written whole), over random and awkward texts,
// page sizes, and edits, completions and new events between the pages, on each database engine.
#include "InProcessService.h"

#include "testing/HostedService.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <random>

namespace prane::server::tests {
namespace {

    // Titles drawn from characters that JSON writers treat differently.
    QString awkwardText(std::mt19937& random, int length)
    {
        static const char32_t alphabet[] = { U'a', U'Z', U'0', U' ', U'"', U'\\', U'/', U'\b', U'\f', U'\n',
            U'\r', U'\t', U'\x01', U'\x1f', U'\x7f', U'\0', U'é', U'中', U'文', U'\u2028', U'\u2029',
            U'\uFEFF', U'\uFFFD', U'😀', U'\U0010FFFF', U'<', U'>', U'&', U'\'' };
        QString text;
        for (int index = 0; index < length; ++index)
            text += QString::fromUcs4(&alphabet[random() % std::size(alphabet)], 1);
        return text;
    }

    // The events as they stand, in key order, each record parsed.
    QList<AccountJSON> eventsNow(SqlConnection& database)
    {
        QList<AccountJSON> events;
        for (const SqlRow& row : database.query("SELECT record FROM events ORDER BY id"))
            events.append(AccountJSON::parse(QByteArray::fromStdString(row.text(0))));
        return events;
    }

    // The plain way: the page's slice of the events as they were frozen, written whole with the
    // members the service gave it.
    std::string plainPage(
        const QList<AccountJSON>& frozen, std::int64_t offset, std::int64_t pageSize, const AccountJSON& served)
    {
        AccountJSON::Array items;
        for (qsizetype at = offset; at < frozen.size() && at < offset + pageSize; ++at)
            items.append(frozen[at]);
        AccountJSON::Object page = *served.objectValue();
        page[QStringLiteral("items")] = AccountJSON(items);
        return AccountJSON(page).toJson().toStdString();
    }

}

using Engine = prane::testing::HostedService::Engine;

class SnapshotPages : public ::testing::TestWithParam<Engine> { };

INSTANTIATE_TEST_SUITE_P(Engines, SnapshotPages, ::testing::Values(Engine::sqlite, Engine::postgresql),
    [](const ::testing::TestParamInfo<Engine>& info) { return prane::testing::HostedService::engineName(info.param); });

TEST_P(SnapshotPages, AreTheBytesOfThePlainWayOverRandomTexts)
{
    for (const int pageSize : { 1, 7, 60, 500 }) {
        SCOPED_TRACE(pageSize);
        QTemporaryDir folder;
        QString reason;
        const std::optional<std::string> location = serviceLocation(GetParam(), folder, reason);
        if (!location)
            GTEST_SKIP() << "PostgreSQL is not available here: " << reason.toStdString();
        ASSERT_FALSE(location->empty());
        ServiceSettings settings;
        settings.snapshotPageSize = pageSize;
        InProcessService service(*location, settings);
        std::mt19937 random(1216);
        for (int event = 0; event < 60; ++event)
            ASSERT_EQ(
                service.create(InProcessService::newId(), awkwardText(random, 1 + int(random() % 40))).status,
                200);
        // Each round freezes one more event than the last.
        for (int round = 0; round < 3; ++round) {
            const HttpResponse frozen = service.send("POST", "/v1/sync/snapshots", "{}");
            ASSERT_EQ(frozen.status, 200) << frozen.body;
            const std::string id
                = AccountJSON::parse(QByteArray::fromStdString(frozen.body))[QStringLiteral("snapshot_id")]
                      .stringValue()
                      .value_or(QString())
                      .toStdString();
            const QList<AccountJSON> frozenEvents = eventsNow(*service.connection);
            std::string query;
            std::int64_t offset = 0;
            int pages = 0;
            // A new event before the first page, which no change has made the snapshot keep aside.
            ASSERT_EQ(service.create(InProcessService::newId(), awkwardText(random, 5)).status, 200);
            for (;; ++pages) {
                // Between the pages: events edited (some twice), completed, and made, before and
                // after the page read next.
                for (int changes = pages == 0 ? 0 : int(random() % 4); changes > 0; --changes) {
                    const QList<AccountJSON> now = eventsNow(*service.connection);
                    const QString eventId = now[qsizetype(random() % std::uint32_t(now.size()))]
                                                [QStringLiteral("id")].stringValue().value_or(QString());
                    switch (random() % 3) {
                    case 0:
                        service.submit(eventId, QStringLiteral("edit"),
                            { { QStringLiteral("title"), awkwardText(random, 10) } });
                        break;
                    case 1:
                        service.submit(eventId, QStringLiteral("complete"), {});
                        break;
                    default:
                        ASSERT_EQ(service.create(InProcessService::newId(), awkwardText(random, 5)).status, 200);
                    }
                }
                const HttpResponse page = service.send("GET", "/v1/sync/snapshots/" + id + query);
                ASSERT_EQ(page.status, 200) << page.body;
                const AccountJSON served = AccountJSON::parse(QByteArray::fromStdString(page.body));
                EXPECT_EQ(page.body, plainPage(frozenEvents, offset, settings.snapshotPageSize, served));
                const std::optional<QString> next = served[QStringLiteral("next_page_cursor")].stringValue();
                if (!next)
                    break;
                offset += pageSize;
                query = "?page_cursor=" + QUrl::toPercentEncoding(*next).toStdString();
            }
            EXPECT_EQ(pages + 1, std::max<qsizetype>(1, (frozenEvents.size() + pageSize - 1) / pageSize));
            service.create(InProcessService::newId(), awkwardText(random, 200));
        }
    }
}

// A snapshot once past its lifetime stays expired when the clock goes back: it kept nothing aside for
// the changes made meanwhile.
TEST_P(SnapshotPages, ExpireForGoodWhenTheClockGoesBack)
{
    QTemporaryDir folder;
    QString reason;
    const std::optional<std::string> location = serviceLocation(GetParam(), folder, reason);
    if (!location)
        GTEST_SKIP() << "PostgreSQL is not available here: " << reason.toStdString();
    ASSERT_FALSE(location->empty());
    ServiceSettings settings;
    InProcessService service(*location, settings);
    const QString eventId = InProcessService::newId();
    ASSERT_EQ(service.create(eventId, QStringLiteral("before")).status, 200);
    const HttpResponse frozen = service.send("POST", "/v1/sync/snapshots", "{}");
    ASSERT_EQ(frozen.status, 200) << frozen.body;
    const std::string id = AccountJSON::parse(QByteArray::fromStdString(frozen.body))[QStringLiteral("snapshot_id")]
                               .stringValue()
                               .value_or(QString())
                               .toStdString();
    const std::int64_t made = service.clock;
    service.clock = made + settings.snapshotLifetime + 60;
    ASSERT_EQ(service.submit(eventId, QStringLiteral("edit"), { { QStringLiteral("title"), QStringLiteral("after") } })
                  .status,
        200);
    service.clock = made + 60;
    const HttpResponse page = service.send("GET", "/v1/sync/snapshots/" + id);
    EXPECT_EQ(page.status, 410) << page.body;
    EXPECT_EQ(page.body.find("after"), std::string::npos);
}

}
