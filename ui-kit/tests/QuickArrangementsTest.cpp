/*
 * Exercises a store of named categories, each with an id and a list of items, which loads from a
 * JSON file when constructed and writes that file on save. Helpers build category lists and turn
 * thrown errors into plain values, so that tables of cases can be checked in a loop. Tests that
 * touch the disk use a fresh temporary folder. The notification centre is shared by the whole
 * process, so posts are counted by spies created inside the test that needs them.
 */
#include "ui-kit/quick/QuickArrangements.h"

#include "platform/Bundle.h"
#include "ui-kit/style/PreferencesNotification.h"

#include "testing/TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>

#include <gtest/gtest.h>

using namespace prane;
using prane::testing::makeTemporaryFolder;
using prane::testing::readFile;
using prane::testing::writeFile;

namespace {

// Upper case on purpose: saved files are compared byte for byte, and the store writes ids in this
// form even when given lower case.
const QString idA = QStringLiteral("0F8FAD5B-D9CB-469F-A165-70867728950E");
const QString idB = QStringLiteral("7C9E6679-7425-40DE-944B-E07FC1F90AE7");

// Without an id a random one is made, so two categories from this helper can clash by name or
// items but not by id. Tests that need a known or repeated id pass it.
QuickCategory category(QString name, QStringList items = { QStringLiteral("吃飯") }, QString id = QString())
{
    return { id.isEmpty() ? QUuid::createUuid() : QUuid::fromString(id), std::move(name), std::move(items) };
}

// The index makes each item different, because a repeated item would be refused and hide the count
// limit under test.
QStringList numbered(int count, const QString& prefix = QStringLiteral("項目"))
{
    QStringList list;
    for (int index = 0; index < count; ++index)
        list.append(prefix + QString::number(index));
    return list;
}

// Names differ by index, while all categories hold the same default item, which is allowed across
// categories.
QList<QuickCategory> numberedCategories(int count)
{
    QList<QuickCategory> list;
    for (int index = 0; index < count; ++index)
        list.append(category(QStringLiteral("類別%1").arg(index)));
    return list;
}

// Turns the exception into a yes or no for the limits table. An exception of another type is not
// caught and fails the test, and the error case must be the one for bad content.
bool isValid(const QList<QuickCategory>& categories)
{
    try {
        QuickArrangements::normalized(categories);
        return true;
    } catch (const QuickContentError& error) {
        EXPECT_EQ(error.errorCase(), QuickContentError::invalid);
        return false;
    }
}

// Returns the message of a refused save, or a null string when it succeeds. It asks for a
// notification, so a caller can also check that a failed save posts nothing.
QString savedError(QuickArrangements& store, const QList<QuickCategory>& categories)
{
    try {
        store.save(categories, QuickArrangements::Notify::preferencesChanged);
    } catch (const Error& error) {
        return error.description();
    }
    return {};
}

}

TEST(QuickArrangements, Limits)
{
    const QString twelve = QString(12, QChar(u'字'));
    const QString seventy = QString(70, QChar(u'字'));
    // One flag is two code points and four UTF-16 units, so twelve flags have a QString size of 48
    // yet must pass the limit of twelve. Counting has to go by visible character.
    const QString flags = QString::fromUtf8("🇹🇼").repeated(12);
    // Limits are tested in pairs, the last accepted size and the first refused one: 12 and 13
    // categories, 24 and 25 items, 70 and 71 characters. Duplicates are judged after trimming and
    // canonical normalization, so "e" plus a combining accent equals "é", but case and full-width
    // forms stay distinct. A compatibility normalization would merge "Ａ" with "A" and break that
    // row.
    const struct {
        const char* name;
        QList<QuickCategory> categories;
        bool valid;
    } rows[] = {
        { "none", {}, true },
        { "no items", { category("空", {}) }, true },
        { "twelve categories", numberedCategories(12), true },
        { "thirteen categories", numberedCategories(13), false },
        { "twelve-character name", { category(twelve) }, true },
        { "thirteen-character name", { category(twelve + "字") }, false },
        { "flags count one each", { category(flags) }, true },
        { "empty name", { category("") }, false },
        { "blank name", { category(QString::fromUtf8("\u3000 \u00a0")) }, false },
        { "24 items", { category("多", numbered(24)) }, true },
        { "25 items", { category("多", numbered(25)) }, false },
        { "70-character item", { category("長", { seventy }) }, true },
        { "71-character item", { category("長", { seventy + "字" }) }, false },
        { "empty item", { category("空", { "吃飯", " " }) }, false },
        { "same item twice", { category("重", { "吃飯", "吃飯 " }) }, false },
        { "same name after trimming", { category(" 工作"), category("工作 ") }, false },
        { "same name in another normal form",
            { category(QString::fromUtf8("Cafe\u0301")), category(QString::fromUtf8("Caf\u00e9")) }, false },
        { "case counts", { category("Work"), category("work") }, true },
        { "width counts", { category("Ａ"), category("A") }, true },
        { "same id", { category("一", {}, idA), category("二", {}, idA) }, false },
        { "same item in two categories", { category("一", { "洗澡" }), category("二", { "洗澡" }) }, true },
    };
    for (const auto& row : rows)
        EXPECT_EQ(isValid(row.categories), row.valid) << row.name;

    // Trimming covers the ideographic space, the line feed and the no-break space at the ends,
    // while the space inside "開 會" stays.
    const auto trimmed = QuickArrangements::normalized(
        { category(QString::fromUtf8("\u3000工作\n"), { QString::fromUtf8(" 開 會\u00a0") }, idA) });
    EXPECT_EQ(trimmed.first().name, "工作");
    EXPECT_EQ(trimmed.first().items, QStringList({ "開 會" }));
    EXPECT_EQ(trimmed.first().id, QUuid::fromString(idA));
}

TEST(QuickArrangements, MissingFileGivesDefaultsWithoutWriting)
{
    const QString folder = makeTemporaryFolder() + "/app.divavozaz.desk";
    QuickArrangements store(folder + "/quick-arrangements.json");
    EXPECT_EQ(store.categories(), QuickArrangements::defaults());
    EXPECT_FALSE(store.loadError());
    // Constructing the store and reading from it must not create even the folder.
    EXPECT_FALSE(QDir(folder).exists());
    // An assertion that stops the test, since the next lines index the list at 5.
    ASSERT_EQ(QuickArrangements::defaults().size(), 7);
    EXPECT_EQ(QuickArrangements::defaults()[5].name, "工作");
    EXPECT_EQ(QuickArrangements::defaults()[5].items.last(), "下班");
    EXPECT_NO_THROW(QuickArrangements::normalized(QuickArrangements::defaults()));

    // An empty list is a real choice, unlike a missing file: it is stored as "[]" and a new store
    // reads it back as empty instead of falling back to the defaults. The save also has to create
    // the folder.
    store.save({}, QuickArrangements::Notify::none);
    EXPECT_EQ(readFile(store.path()), "[]");
    EXPECT_TRUE(QuickArrangements(store.path()).categories().isEmpty());
}

TEST(QuickArrangements, DefaultPlaceIsTheBundleIdentifiersFolder)
{
    const QString resources = makeTemporaryFolder();
    writeFile(resources + "/Info.json", R"({"CFBundleIdentifier": "app.divavozaz.desk.qa"})");
    Bundle::setMain(Bundle(resources));
    EXPECT_EQ(QuickArrangements::defaultPath(),
        qEnvironmentVariable("XDG_DATA_HOME") + "/app.divavozaz.desk.qa/quick-arrangements.json");
    // The same bundle stays set while its file changes, so the second path is right only if the
    // identifier is looked up again. Without an identifier a fixed folder name is used.
    writeFile(resources + "/Info.json", "{}");
    EXPECT_EQ(QuickArrangements::defaultPath(),
        qEnvironmentVariable("XDG_DATA_HOME") + "/DivavOzaz/quick-arrangements.json");
    // The main bundle is global state, so it is put back for tests that run later.
    Bundle::resetMain();
}

TEST(QuickArrangements, SavedFileRoundTrips)
{
    const QString path = makeTemporaryFolder() + "/deep/folder/quick-arrangements.json";
    QuickArrangements store(path);
    QSignalSpy posted(&LocalNotificationCenter::defaultCenter(), &LocalNotificationCenter::posted);
    QSignalSpy changed(&store, &QuickArrangements::categoriesChanged);
    // Filled at the moment of posting, which shows that the store already holds the new list when
    // listeners are told.
    QList<QuickCategory> seenWhenPosted;
    QObject::connect(&LocalNotificationCenter::defaultCenter(), &LocalNotificationCenter::posted, &store,
        [&] { seenWhenPosted = store.categories(); });

    // The padded name and lower-case id check that the normalized form is what gets saved, not the
    // caller's input.
    const QList<QuickCategory> list {
        category(" 工作 ", { "開會", "a/b" }, idA.toLower()),
        category("空", {}, idB),
    };
    store.save(list, QuickArrangements::Notify::preferencesChanged);
    // The exact bytes are fixed: keys in alphabetical order, no spaces, "/" written as "\/",
    // non-ASCII text unescaped and the id in upper case without braces.
    EXPECT_EQ(readFile(path),
        QByteArray(R"([{"id":"0F8FAD5B-D9CB-469F-A165-70867728950E","items":["開會","a\/b"],"name":"工作"},)"
                   R"({"id":"7C9E6679-7425-40DE-944B-E07FC1F90AE7","items":[],"name":"空"}])"));
    EXPECT_EQ(store.categories(), QuickArrangements::normalized(list));
    EXPECT_EQ(seenWhenPosted, store.categories());
    EXPECT_EQ(posted.size(), 1);
    EXPECT_EQ(changed.size(), 1);
    EXPECT_EQ(QuickArrangements(path).categories(), store.categories());

    // An equal list rewrites the file and posts, without telling observers of the list.
    QFile::remove(path);
    store.save(store.categories(), QuickArrangements::Notify::preferencesChanged);
    EXPECT_TRUE(QFile::exists(path));
    EXPECT_EQ(posted.size(), 2);
    EXPECT_EQ(changed.size(), 1);

    // Notify::none holds back only the shared post; the store's own signal still fires because the
    // list differs.
    store.save({ category("新") }, QuickArrangements::Notify::none);
    EXPECT_EQ(posted.size(), 2);
    EXPECT_EQ(changed.size(), 2);
    EXPECT_EQ(store.categories().first().name, "新");
}

TEST(QuickArrangements, FileThatIsReadButNotRewritten)
{
    const QString path = makeTemporaryFolder() + "/quick-arrangements.json";
    // Needs normalizing in several ways and carries an unknown key. Loading accepts it and cleans
    // the values in memory, but the file keeps its bytes until a save.
    const QByteArray bytes
        = QString(R"([{"name": " 工作 ", "extra": 1, "items": ["開會 "], "id": ")" + idA.toLower() + R"("}])")
              .toUtf8();
    writeFile(path, bytes);
    QuickArrangements store(path);
    EXPECT_FALSE(store.loadError());
    ASSERT_EQ(store.categories().size(), 1);
    EXPECT_EQ(store.categories().first().name, "工作");
    EXPECT_EQ(store.categories().first().items, QStringList({ "開會" }));
    EXPECT_EQ(store.categories().first().id, QUuid::fromString(idA));
    EXPECT_EQ(readFile(path), bytes);
}

TEST(QuickArrangements, UnreadableFileIsKeptAndLocked)
{
    const QString good = R"({"id":")" + idA + R"(","name":"工作","items":[]})";
    // Covers broken JSON, wrong shapes and well-formed content that breaks the limits; one bad
    // entry rejects the whole file. The braced id needs its own check, as QUuid::fromString
    // accepts braces. In the duplicate row the second id is replaced, leaving the name as the
    // clash.
    const struct {
        const char* name;
        QByteArray bytes;
    } rows[] = {
        { "not JSON", "[{" },
        { "empty", "" },
        { "object at the top", "{}" },
        { "missing items", QString(R"([{"id":")" + idA + R"(","name":"工作"}])").toUtf8() },
        { "braced id", QString(R"([{"id":"{)" + idA + R"(}","name":"工作","items":[]}])").toUtf8() },
        { "number item", QString(R"([{"id":")" + idA + R"(","name":"工作","items":[1]}])").toUtf8() },
        { "duplicate name", QString("[" + good + "," + QString(good).replace(idA, idB) + "]").toUtf8() },
        { "empty item", QString(R"([{"id":")" + idA + R"(","name":"工作","items":[" "]}])").toUtf8() },
    };
    for (const auto& row : rows) {
        const QString path = makeTemporaryFolder() + "/quick-arrangements.json";
        writeFile(path, row.bytes);
        QuickArrangements store(path);
        EXPECT_EQ(store.loadError(), QString("快速內容讀取失敗，原檔已保留，暫停修改。")) << row.name;
        EXPECT_TRUE(store.categories().isEmpty()) << row.name;
        // The defaults are valid content, so this refusal comes from the failed load. It keeps a
        // save from overwriting data the user may still recover.
        EXPECT_EQ(savedError(store, QuickArrangements::defaults()), "原檔尚無法讀取，請先處理資料問題。")
            << row.name;
        EXPECT_EQ(readFile(path), row.bytes) << row.name;
    }
}

TEST(QuickArrangements, FailedSaveChangesNothing)
{
    const QString folder = makeTemporaryFolder();
    const QString path = folder + "/quick-arrangements.json";
    QuickArrangements store(path);
    store.save({ category("工作", {}, idA) }, QuickArrangements::Notify::none);
    const QByteArray before = readFile(path);
    QSignalSpy posted(&LocalNotificationCenter::defaultCenter(), &LocalNotificationCenter::posted);

    // Content is refused before anything is written, so the file, the list in memory and the post
    // count checked below stay as they were.
    EXPECT_EQ(
        savedError(store, { category("") }), "類別與項目不能空白或重複。最多 12 個類別，每類 24 個項目。");

    // A file where the folder should be.
    QuickArrangements blocked(folder + "/quick-arrangements.json/inner.json");
    EXPECT_EQ(savedError(blocked, { category("休息") }), "無法寫入檔案。");

    EXPECT_EQ(readFile(path), before);
    EXPECT_EQ(store.categories().size(), 1);
    EXPECT_EQ(store.categories().first().name, "工作");
    EXPECT_EQ(posted.size(), 0);
}
