/*
 * Keeps the quick categories in memory and in a JSON file. Construction loads them: a missing file
 * gives the built-in defaults, and an existing one is decoded and then checked by normalized. If
 * that fails, the list is empty and a load error is set, which makes save refuse and so protects
 * the file on disk. Saving runs the same check, writes the file and only then replaces the list in
 * memory, so a failed write changes nothing there.
 */
#include "ui-kit/quick/QuickArrangements.h"

#include "planner-core/FileIO.h"
#include "platform/Bundle.h"
#include "ui-kit/style/PreferencesNotification.h"
#include "wire/JSONReader.h"
#include "wire/JSONWriter.h"
#include "wire/UnicodeText.h"
#include "wire/UuidText.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QStandardPaths>

namespace prane {

namespace {

    // The limits are inclusive. The settings sheet repeats 12 and 24 in its own tests, and the
    // text of the invalid error names them too, so they must change together.
    constexpr int maximumCategories = 12;
    constexpr int maximumNameLength = 12;
    constexpr int maximumItems = 24;
    constexpr int maximumItemLength = 70;

    // Composes the text, so that "é" as one code point and as "e" with a combining accent compare
    // equal.
    QString canonical(const QString& text) { return text.normalized(QString::NormalizationForm_C); }

    bool equalTexts(const QStringList& a, const QStringList& b)
    {
        // The form with both end iterators returns false for lists of different lengths. Comparing
        // the raw texts first avoids normalizing when they are already the same.
        return std::equal(a.begin(), a.end(), b.begin(), b.end(),
            [](const QString& x, const QString& y) { return x == y || canonical(x) == canonical(y); });
    }

    // Reads the structure only; limits, blanks and duplicates are left to normalized, which load
    // calls on the result.
    QList<QuickCategory> decode(const QByteArray& bytes)
    {
        const JSONDocument document(bytes);
        QList<QuickCategory> categories;
        for (JSONRead::Element element : JSONRead::array(document.root(), "quick arrangements")) {
            const JSONRead::Object object = JSONRead::object(element, "category");
            QuickCategory category;
            category.id = JSONRead::uuid(JSONRead::required(object, "id"), "id");
            category.name = JSONRead::string(JSONRead::required(object, "name"), "name");
            for (JSONRead::Element item : JSONRead::array(JSONRead::required(object, "items"), "items"))
                category.items.append(JSONRead::string(item, "item"));
            categories.append(category);
        }
        return categories;
    }

    QByteArray encode(const QList<QuickCategory>& categories)
    {
        JSONWriter writer(JSONFormat::compact);
        writer.beginArray();
        for (const QuickCategory& category : categories) {
            writer.beginObject();
            writer.member("id", UuidText::upper(category.id));
            writer.key("items");
            writer.beginArray();
            for (const QString& item : category.items)
                writer.string(item);
            writer.endArray();
            writer.member("name", category.name);
            writer.endObject();
        }
        writer.endArray();
        return writer.take();
    }

}

QString QuickContentError::description() const
{
    switch (errorCase()) {
    case invalid:
        return QStringLiteral("類別與項目不能空白或重複。最多 12 個類別，每類 24 個項目。");
    case unreadable:
        return QStringLiteral("原檔尚無法讀取，請先處理資料問題。");
    }
    return {};
}

QuickCategory QuickCategory::make(QString name, QStringList items)
{
    // Each call creates a new random id, so two categories made with the same name are still
    // different.
    return { QUuid::createUuid(), std::move(name), std::move(items) };
}

bool QuickCategory::operator==(const QuickCategory& other) const
{
    return id == other.id && equalTexts({ name }, { other.name }) && equalTexts(items, other.items);
}

QuickArrangements::QuickArrangements(std::optional<QString> path, QObject* parent)
    : QObject(parent)
    , m_path(path ? *path : defaultPath())
{
    // Nothing can be connected to the signals yet, so a failure during construction must be read
    // from loadError().
    load();
}

QuickArrangements& QuickArrangements::shared()
{
    // Created on the first call and never deleted, so the reference stays valid while the program
    // shuts down.
    static QuickArrangements* store = new QuickArrangements();
    return *store;
}

const QList<QuickCategory>& QuickArrangements::defaults()
{
    // Built once per run, so the random ids stay the same from call to call; a new run gets other
    // ids unless the list was saved.
    static const QList<QuickCategory> categories {
        QuickCategory::make(QStringLiteral("常用"),
            { QStringLiteral("準備出門"), QStringLiteral("吃飯"), QStringLiteral("繼續工作"),
                QStringLiteral("洗澡"), QStringLiteral("休息一下"), QStringLiteral("睡覺") }),
        QuickCategory::make(QStringLiteral("食"),
            { QStringLiteral("早餐"), QStringLiteral("午餐"), QStringLiteral("晚餐"),
                QStringLiteral("準備煮飯"), QStringLiteral("買食材"), QStringLiteral("喝水") }),
        QuickCategory::make(QStringLiteral("衣"),
            { QStringLiteral("換衣服"), QStringLiteral("洗衣服"), QStringLiteral("晾衣服"),
                QStringLiteral("收衣服") }),
        QuickCategory::make(QStringLiteral("住"),
            { QStringLiteral("洗澡"), QStringLiteral("打掃"), QStringLiteral("倒垃圾"),
                QStringLiteral("整理房間"), QStringLiteral("洗碗") }),
        QuickCategory::make(QStringLiteral("行"),
            { QStringLiteral("準備出門"), QStringLiteral("出發"), QStringLiteral("搭車"),
                QStringLiteral("接人"), QStringLiteral("回家") }),
        QuickCategory::make(QStringLiteral("工作"),
            { QStringLiteral("開始工作"), QStringLiteral("繼續工作"), QStringLiteral("開會"),
                QStringLiteral("回覆訊息"), QStringLiteral("處理文件"), QStringLiteral("下班") }),
        QuickCategory::make(QStringLiteral("休息"),
            { QStringLiteral("休息一下"), QStringLiteral("散步"), QStringLiteral("運動"),
                QStringLiteral("睡前準備"), QStringLiteral("睡覺"), QStringLiteral("起床") }),
    };
    return categories;
}

QString QuickArrangements::defaultPath()
{
    QString folder = Bundle::main().bundleIdentifier();
    if (folder.isEmpty())
        folder = QStringLiteral("DivavOzaz");
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QLatin1Char('/') + folder
        + QStringLiteral("/quick-arrangements.json");
}

void QuickArrangements::setCategories(const QList<QuickCategory>& categories)
{
    // Equality ignores differences in Unicode composition, so such a change alone neither replaces
    // the list nor emits the signal.
    if (m_categories == categories)
        return;
    m_categories = categories;
    Q_EMIT categoriesChanged();
}

void QuickArrangements::load()
{
    if (!QFileInfo::exists(m_path)) {
        // The defaults live in memory only; no file appears until the first save.
        setCategories(defaults());
        return;
    }
    try {
        QFile file(m_path);
        if (!file.open(QIODevice::ReadOnly))
            throw FileError(FileError::Operation::read, m_path);
        setCategories(normalized(decode(file.readAll())));
    } catch (const Error&) {
        // Empty instead of the defaults, so that built-in content does not pass for the user's
        // own. An open failure, malformed JSON and broken limits all end here.
        setCategories({});
        m_loadError = QStringLiteral("快速內容讀取失敗，原檔已保留，暫停修改。");
        Q_EMIT loadErrorChanged();
    }
}

// Returns a trimmed copy or throws invalid. Trimming comes before the checks, so a name of spaces
// counts as empty and "食 " counts as a duplicate of "食".
QList<QuickCategory> QuickArrangements::normalized(const QList<QuickCategory>& categories)
{
    QList<QuickCategory> result;
    result.reserve(categories.size());
    for (const QuickCategory& category : categories) {
        QuickCategory trimmed { category.id, UnicodeText::trimmed(category.name), {} };
        for (const QString& item : category.items)
            trimmed.items.append(UnicodeText::trimmed(item));
        result.append(std::move(trimmed));
    }

    if (result.size() > maximumCategories)
        throw QuickContentError(QuickContentError::invalid);
    QSet<QUuid> ids;
    QSet<QString> names;
    for (const QuickCategory& category : result) {
        if (ids.contains(category.id) || names.contains(canonical(category.name)))
            throw QuickContentError(QuickContentError::invalid);
        ids.insert(category.id);
        names.insert(canonical(category.name));
    }
    for (const QuickCategory& category : result) {
        // Counts what a reader sees as characters: an emoji built from several code points is one.
        // Twelve pass and thirteen throw. A category without items is allowed.
        const qsizetype nameLength = UnicodeText::graphemeCount(category.name);
        if (nameLength == 0 || nameLength > maximumNameLength || category.items.size() > maximumItems)
            throw QuickContentError(QuickContentError::invalid);
        // Starts anew for each category, so an item may stand in two of them, as "洗澡" does in the
        // defaults.
        QSet<QString> items;
        for (const QString& item : category.items) {
            const qsizetype length = UnicodeText::graphemeCount(item);
            if (length == 0 || length > maximumItemLength || items.contains(canonical(item)))
                throw QuickContentError(QuickContentError::invalid);
            items.insert(canonical(item));
        }
    }
    return result;
}

void QuickArrangements::save(const QList<QuickCategory>& categories, Notify notify)
{
    if (m_loadError)
        throw QuickContentError(QuickContentError::unreadable);
    // Checked before the disk is touched, so an invalid list leaves the file as it was.
    const QList<QuickCategory> list = normalized(categories);
    if (!QDir().mkpath(QFileInfo(m_path).absolutePath()))
        throw FileError(FileError::Operation::write, m_path);
    // The user's own texts: private from the moment the file exists.
    FileIO::writeAtomically(m_path, encode(list), 0600);
    // Reached only when the write did not throw, so memory does not get ahead of the file. The
    // notification follows, and its observers find the new list in place.
    setCategories(list);
    if (notify == Notify::preferencesChanged)
        LocalNotificationCenter::defaultCenter().post(preferencesChangedNotification());
}

}
