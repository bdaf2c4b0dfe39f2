/*
 * Loads a Qt base catalogue for the requested locale, or a Traditional Chinese one if that fails,
 * and puts it into the running application. When the loaded catalogue reports zh_TW, a second
 * translator supplies a few file-kind names. The constructor does the reading, so install() can
 * serve each new application object without loading again, and the destructor takes the
 * translators out while an application still exists.
 */
#include "platform/QtTranslations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

namespace prane {

namespace {

    const QLocale traditionalChinese(QLocale::Chinese, QLocale::TraditionalHanScript, QLocale::Taiwan);

    // The texts of Qt 6 that its Traditional Chinese catalogue lacks: the file kinds its file
    // dialog lists, which moved to a new context the catalogue has not caught up with.
    class TraditionalChineseGaps : public QTranslator {
    public:
        using QTranslator::QTranslator;

        QString translate(const char* context, const char* sourceText, const char*, int) const override
        {
            // A null string makes Qt ask the next translator, so other contexts fall through to
            // the main catalogue.
            if (qstrcmp(context, "QAbstractFileIconProvider") != 0)
                return {};
            static const struct {
                const char* source;
                const char16_t* text;
            } entries[] = {
                { "Folder", u"資料夾" },
                { "Drive", u"磁碟機" },
                { "File", u"檔案" },
                { "%1 File", u"%1 檔案" },
                { "Shortcut", u"捷徑" },
                { "Alias", u"替身" },
            };
            for (const auto& entry : entries) {
                if (qstrcmp(sourceText, entry.source) == 0)
                    return QString::fromUtf16(entry.text);
            }
            return {};
        }
        // The texts sit in code with no catalogue loaded, so the base class would report this
        // translator as empty.
        bool isEmpty() const override { return false; }
    };

}

namespace {
    int catalogueReads = 0;
}

QtTranslations::QtTranslations(const QLocale& locale)
{
    const QString folder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    for (const QLocale& candidate : { locale, traditionalChinese }) {
        ++catalogueReads;
        if (m_catalogue.load(candidate, QStringLiteral("qtbase"), QStringLiteral("_"), folder)) {
            m_loaded = true;
            // Tests the catalogue that was found, not the locale asked for, so the fallback gets
            // the extra texts too.
            if (m_catalogue.language() == QLatin1String("zh_TW"))
                m_gaps = std::make_unique<TraditionalChineseGaps>();
            return;
        }
    }
}

QtTranslations::~QtTranslations()
{
    // The application holds plain pointers to the translators; they must be unregistered before
    // the members are destroyed.
    if (QCoreApplication::instance()) {
        if (m_gaps)
            QCoreApplication::removeTranslator(m_gaps.get());
        QCoreApplication::removeTranslator(&m_catalogue);
    }
}

bool QtTranslations::install()
{
    if (!m_loaded)
        return false;
    // Once per application, however often asked.
    QCoreApplication::removeTranslator(m_gaps.get());
    QCoreApplication::removeTranslator(&m_catalogue);
    QCoreApplication::installTranslator(&m_catalogue);
    // Installed later, asked first.
    if (m_gaps)
        QCoreApplication::installTranslator(m_gaps.get());
    return true;
}

int QtTranslations::reads() { return catalogueReads; }

}
