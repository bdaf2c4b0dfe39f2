/*
 * Pins the visual building blocks of the kit to exact values: sketched outlines, section tables,
 * font lookup, symbols and button metrics. The outline tests cover seeds, phases, sample counts
 * and finished paths separately, so a changed constant fails close to its cause. The font lookup
 * runs against injected callbacks, while the glyph and family tests ask the fonts installed on the
 * machine and read string literals from the source tree at run time. Qt needs an application
 * object before the tests that create fonts or widgets can run.
 */
#include "testing/SourceTexts.h"
#include "ui-kit/style/PraneFont.h"
#include "ui-kit/style/SketchShapes.h"
#include "ui-kit/widgets/PraneButton.h"
#include "ui-kit/widgets/PraneSection.h"
#include "ui-kit/widgets/SymbolImage.h"

#include <QFontInfo>
#include <QFontMetrics>
#include <QPainter>
#include <QRawFont>
#include <QTest>

#include <gtest/gtest.h>

using namespace prane;

TEST(Sketch, SeedsAndPhases)
{
    EXPECT_EQ(sketchSeed(QString()), 7);
    // The seed starts at 7 and takes each character as seed * 31 + code. For "abc" that is 7 * 31
    // + 97 = 314, then 314 * 31 + 98 = 9832, then 9832 * 31 + 99 = 304891.
    EXPECT_EQ(sketchSeed(QStringLiteral("abc")), 304891);
    // A character outside the basic plane adds its whole scalar once.
    EXPECT_EQ(sketchSeed(QString::fromUcs4(U"\U0001F600", 1)), 7 * 31 + 0x1F600);
    EXPECT_EQ(sketchSeed(QStringLiteral("臺北")), sketchSeed(QStringLiteral("臺北")));

    // Negative seeds are legal input: the row for -1 still expects two positive phases. Changing
    // any of these pairs changes how existing seeds are drawn.
    const struct {
        std::int64_t seed;
        double first, second;
    } phases[] = { { 0, 4.14, 5.50 }, { 11, 2.53, 1.52 }, { 71, 4.79, 3.56 }, { -1, 1.57, 2.94 } };
    for (const auto& row : phases) {
        const auto [a, b] = sketchPhases(row.seed);
        EXPECT_DOUBLE_EQ(a, row.first) << row.seed;
        EXPECT_DOUBLE_EQ(b, row.second) << row.seed;
    }
}

TEST(Sketch, SampleCountsAndRadiusClamp)
{
    // The counts agree with one sample per full 10 units of straight edge plus 6 per corner.
    // Radius 12 leaves edges of 176 and 76, so 2 * (17 + 7) + 4 * 6 = 72; the next rectangle
    // leaves 268 and 88, so 2 * (26 + 8) + 24 = 92.
    EXPECT_EQ(SketchShape::samples(QRectF(0, 0, 200, 100), 12).size(), 72u);
    EXPECT_EQ(SketchShape::samples(QRectF(0, 0, 300, 120), 16).size(), 92u);
    // Radius 80 is clamped to 50: the side edges have length 0 but still give two samples each.
    const auto clamped = SketchShape::samples(QRectF(0, 0, 200, 100), 80);
    EXPECT_EQ(clamped.size(), size_t(10 + 6 + 2 + 6 + 10 + 6 + 2 + 6));
    // Ten samples of the first edge and six of the corner come first, so 16 and 17 are the two
    // samples of the zero-length side and must coincide.
    EXPECT_EQ(clamped[16].point, clamped[17].point);
    // A rectangle that is not finite gives an empty path instead of an endless number of samples.
    EXPECT_TRUE(SketchShape::sketchPath(QRectF(0, 0, qInf(), 10), 1, 12, 1).isEmpty());
}

TEST(Sketch, PathsAreDeterministicPerSeed)
{
    const QRectF rect(10, 20, 300, 120);
    EXPECT_EQ(SketchShape::sketchPath(rect, 5, 16, 1.6), SketchShape::sketchPath(rect, 5, 16, 1.6));
    const QPainterPath other = SketchShape::sketchPath(rect, 6, 16, 1.6);
    EXPECT_NE(SketchShape::sketchPath(rect, 5, 16, 1.6), other);
    // The wobble may push the outline past the rectangle or pull it in, so the width is compared
    // with a tolerance of 4 and not exactly.
    EXPECT_NEAR(other.boundingRect().width(), 300, 4);
    // The last argument scales the wobble. At 0 the seed has no influence left, so seeds 1 and 99
    // must give the same outline.
    EXPECT_EQ(SketchShape::sketchPath(rect, 1, 16, 0), SketchShape::sketchPath(rect, 99, 16, 0));
    EXPECT_TRUE(SketchShape::sketchPath(rect, 1, 16, 0).contains(rect.center()));
}

TEST(Sketch, LinesAndTickets)
{
    // The count is not simply proportional to the width: 800 gives 100 segments of 8 units, while
    // at that spacing 20 would give only 2.5 and yet yields 4.
    EXPECT_EQ(SketchLine::segmentCount(20), 4);
    EXPECT_EQ(SketchLine::segmentCount(800), 100);
    // A path holds its starting move plus one element per segment, hence 4 + 1 here and 100 + 1
    // below. The extra parentheses keep the preprocessor from splitting the macro argument at the
    // comma inside the braces.
    EXPECT_EQ((SketchLine { 11, 1.4 }.path(QRectF(0, 0, 20, 6)).elementCount()), 5);
    EXPECT_EQ((SketchLine { 11, 1.4 }.path(QRectF(0, 0, 800, 6)).elementCount()), 101);
    EXPECT_EQ(TicketShape::seedFor(0.42), 42);
    EXPECT_EQ(TicketShape::seedFor(0.429), 42);
    // The value is multiplied by 100 and cut toward zero. Rounding down would turn -42.9 into -43,
    // and rounding to nearest would already break the 0.429 case above.
    EXPECT_EQ(TicketShape::seedFor(-0.429), -42);
    EXPECT_TRUE(TicketShape { qQNaN() }.path(QRectF(0, 0, 100, 50)).isEmpty());
}

TEST(Sketch, CardTakesTapsInsideOutlineOnly)
{
    const QRectF rect(0, 0, 200, 100);
    const QPainterPath hit = sketchCardHitPath(rect, sketchSeed(QStringLiteral("設定")), 16);
    EXPECT_TRUE(hit.contains(QPointF(100, 50)));
    // This point lies inside the rectangle but in the corner that the radius of 16 cuts away, so a
    // plain rectangle test would wrongly accept it.
    EXPECT_FALSE(hit.contains(QPointF(0.5, 0.5)));
}

TEST(Sections, RawValuesTablesAndOrder)
{
    EXPECT_EQ(Sections::fromRawValue(QStringLiteral("events")), PraneSection::Events);
    // Raw values match exactly: neither case nor surrounding spaces are forgiven.
    for (const char* bad : { "Events", " events", "" })
        EXPECT_FALSE(Sections::fromRawValue(QLatin1String(bad)).has_value()) << bad;
    const char16_t* badges[] = { u"此刻 · NOW", u"安排 · PLANS", u"一起 · FRIENDS", u"自己 · PROFILE" };
    const char* symbols[] = { "house", "ticket", "person.2", "person.crop.circle" };
    int position = 0;
    // Position counts along with allCases and indexes both tables without a bounds check, so a new
    // section needs an entry in each of them at the matching place.
    for (const PraneSection section : Sections::allCases) {
        EXPECT_EQ(Sections::index(section), position);
        EXPECT_EQ(Sections::badge(section), QString::fromUtf16(badges[position]));
        EXPECT_EQ(Sections::symbol(section), QLatin1String(symbols[position]));
        // A section symbol must also be known to the symbol table, because an unknown name draws
        // nothing and raises no error.
        EXPECT_TRUE(SymbolImage::codePoint(Sections::symbol(section)).has_value());
        ++position;
    }
    EXPECT_EQ(Sections::id(PraneSection::Events), QStringLiteral("events"));
    EXPECT_EQ(Sections::tint(PraneSection::Home), QColor::fromRgbF(0.20f, 0.29f, 0.23f));
    EXPECT_EQ(Sections::wash(PraneSection::Me), QColor::fromRgbF(0.87f, 0.84f, 0.94f));
}

TEST(Fonts, CandidateOrderAndFirstHit)
{
    const QStringList bases { QStringLiteral("/res"), QStringLiteral("/bundle"), QStringLiteral("/exe") };
    QStringList asked;
    QStringList registered;
    const auto registerFile = [&](const QString& path) { registered << path; };
    // Builds an existence check that logs every path it is asked about. The log is captured by
    // reference so the test can count the probes, while the list of present files is copied into
    // the returned lambda.
    const auto existsAt = [&](const QStringList& present) {
        return [&asked, present](const QString& path) {
            asked << path;
            return present.contains(path);
        };
    };

    EXPECT_TRUE(PraneFont::registerAppFont(bases,
        existsAt({ QStringLiteral("/exe/DivavOzaz_PraneUI.bundle/Fonts/Iansui-Regular.ttf") }),
        registerFile));
    // The count includes the hit itself: the bundle path under the last base is the ninth probe.
    // The log is cleared afterwards because it would otherwise add up over both searches.
    EXPECT_EQ(asked.size(), 9);
    asked.clear();
    EXPECT_TRUE(PraneFont::registerAppFont(
        bases, existsAt({ QStringLiteral("/exe/Iansui-Regular.ttf") }), registerFile));
    // The bare file next to the last base is reached only at the twelfth probe, after the bundle
    // locations.
    EXPECT_EQ(asked.size(), 12);

    registered.clear();
    PraneFont::registerAppFont(bases,
        existsAt({ QStringLiteral("/res/Iansui-Regular.ttf"),
            QStringLiteral("/res/DivavOzaz_PraneUI.bundle/Fonts/Iansui-Regular.ttf") }),
        registerFile);
    // Both files exist under the same base, yet just the one in the bundle is registered: the
    // search ends at its first hit.
    EXPECT_EQ(
        registered, QStringList { QStringLiteral("/res/DivavOzaz_PraneUI.bundle/Fonts/Iansui-Regular.ttf") });

    // With no file found, or no base to search, the result is false and the caller has to live
    // without the app font.
    EXPECT_FALSE(PraneFont::registerAppFont(bases, existsAt({}), registerFile));
    EXPECT_FALSE(PraneFont::registerAppFont({}, existsAt({}), registerFile));
}

TEST(Fonts, SubstitutesAndSizesInPixels)
{
    const QFont font = PraneFont::iansui(22);
    EXPECT_EQ(font.pixelSize(), 22);
    // QFontInfo reports the family that was really matched, whereas QFont would only repeat the
    // requested name. The size is checked in pixels because a font sized in points reports a pixel
    // size of -1.
    EXPECT_EQ(QFontInfo(font).family(), QStringLiteral("LXGW WenKai"));
    const QFont brand = PraneFont::handLettered(20);
    EXPECT_EQ(QFontInfo(brand).family(), QStringLiteral("Dancing Script"));
    EXPECT_EQ(brand.weight(), QFont::Bold);
    // The family above therefore comes from substitution and not from a registered file.
    // Registering the real font earlier in the same process would change what this test sees.
    EXPECT_FALSE(PraneFont::isRegistered());
}

TEST(Fonts, KitTextsAreReadFromTheSources)
{
    // The sample collects what could mislead a scanner: quotes within comments, a digit separator
    // that looks like a character literal, a quote as a character, a raw string with a delimiter,
    // and an escaped quote.
    const QString source = QStringLiteral(
        "// \"註解\"\n/* \"區塊\" */ auto a = QStringLiteral(\"今天\"); auto b = u\"分\";\n"
        "int n = 1'000; auto q = u'\"'; auto r = R\"x(甲\"乙)x\"; const char* e = \"a\\\"丙\";");
    // Literals come back in source order without prefix or delimiters. Escapes are not decoded, so
    // the last entry keeps its backslash.
    EXPECT_EQ(prane::testing::stringLiterals(source),
        (QStringList { QStringLiteral("今天"), QStringLiteral("分"), QStringLiteral("甲\"乙"),
            QStringLiteral("a\\\"丙") }));

    const QStringList texts = prane::testing::sourceTexts(QStringLiteral(PRANE_SOURCE_DIR "/ui-kit"));
    // Looking for texts known to be in the sources guards the glyph test below, whose loop would
    // pass without checking anything if the list were empty.
    for (const char* shown : { "選好時間", "選好了", "今天", "還有 %1 分鐘", "查看安排 ↗" })
        EXPECT_TRUE(texts.contains(QString::fromUtf8(shown))) << shown;
}

TEST(Fonts, EveryKitTextHasGlyphs)
{
    const QRawFont primary = QRawFont::fromFont(PraneFont::iansui(16));
    const QRawFont fallback = QRawFont::fromFont(QFont(QStringLiteral("Noto Sans CJK TC")));
    ASSERT_TRUE(primary.isValid());
    // Qt may silently match another family, and the glyph checks would then describe the wrong
    // font, so the name is asserted before the loop.
    ASSERT_EQ(primary.familyName().toLower(), QStringLiteral("lxgw wenkai"));
    for (const QString& text : prane::testing::sourceTexts(QStringLiteral(PRANE_SOURCE_DIR "/ui-kit"))) {
        // Converting to UCS-4 joins surrogate pairs, so a character outside the basic plane is
        // looked up once as a whole.
        for (const char32_t c : text.toUcs4()) {
            if (c < 0x80 || c == U'\n')
                continue;
            EXPECT_TRUE(primary.supportsCharacter(c) || fallback.supportsCharacter(c))
                << text.toStdString() << " U+" << std::hex << unsigned(c);
        }
    }
}

TEST(Symbols, KnownNamesHaveGlyphsUnknownDrawNothing)
{
    const QRawFont icons = QRawFont::fromFont(SymbolImage::font(16));
    ASSERT_EQ(icons.familyName(), QStringLiteral("Material Design Icons"));
    for (const char* name :
        { "house", "plus", "chevron.down", "chevron.right", "clock", "leaf", "paintpalette" }) {
        // A name must resolve to a code point and the icon font must hold a glyph for it; either
        // one alone would leave a blank or a box on screen.
        const auto glyph = SymbolImage::codePoint(QLatin1String(name));
        ASSERT_TRUE(glyph.has_value()) << name;
        EXPECT_TRUE(icons.supportsCharacter(*glyph)) << name;
    }
    EXPECT_FALSE(SymbolImage::codePoint(QStringLiteral("no.such.symbol")).has_value());
    QImage image(20, 20, QImage::Format_ARGB32);
    // A new QImage has undefined pixels, so it must be filled before it can be compared with the
    // blank one.
    image.fill(Qt::transparent);
    QPainter painter(&image);
    SymbolImage::paint(painter, QRectF(0, 0, 20, 20), QStringLiteral("no.such.symbol"), 16, Qt::black);
    // Painting has to be finished before the image is read for the comparison.
    painter.end();
    EXPECT_EQ(image, [] {
        QImage blank(20, 20, QImage::Format_ARGB32);
        blank.fill(Qt::transparent);
        return blank;
    }());
}

TEST(Buttons, PaintSpecFollowsLookThemeAndPress)
{
    const ButtonPaintSpec primary = ButtonPaintSpec::make(ButtonLook::Primary, false, false);
    const ButtonPaintSpec pressed = ButtonPaintSpec::make(ButtonLook::Primary, false, true);
    // The same seed has a row in the phases table of SeedsAndPhases.
    EXPECT_EQ(primary.fillSeed, 71);
    EXPECT_EQ(primary.scale, 1.0);
    EXPECT_EQ(pressed.scale, 0.97);
    EXPECT_EQ(pressed.fillOpacity, 0.8);
    const ButtonPaintSpec quiet = ButtonPaintSpec::make(ButtonLook::Quiet, true, true);
    EXPECT_EQ(quiet.fillOpacity, 0.14);
    // This spec is pressed too, but only the primary look shrinks to 0.97; the quiet one keeps its
    // full size.
    EXPECT_EQ(quiet.scale, 1.0);
    EXPECT_EQ(quiet.labelSize, 11);
    EXPECT_TRUE(quiet.stroke.isValid());
}

TEST(Buttons, CompactDropsTheMinimumHeight)
{
    PraneButton regular(ButtonLook::Primary, QStringLiteral("選好時間"));
    PraneButton compact(ButtonLook::Primary, QStringLiteral("選好時間"));
    compact.setCompact(true);
    EXPECT_GE(regular.sizeHint().height(), 44);
    // The limit is derived from the metrics of the matched font, so it follows whatever height
    // that font has on this machine.
    const int labelHeight = QFontMetrics(PraneFont::iansui(12)).height();
    EXPECT_LE(compact.sizeHint().height(), labelHeight + 25);
    EXPECT_LT(compact.sizeHint().height(), 44);
}

TEST(Buttons, CornerTapPressesAndAmpersandStays)
{
    PraneButton button(ButtonLook::Quiet, QStringLiteral("A&B"));
    button.resize(120, 44);
    int clicks = 0;
    QObject::connect(&button, &QAbstractButton::clicked, [&] { ++clicks; });
    // The click lands in the outermost corner and must still count, unlike the card hit path,
    // which leaves its corners out.
    QTest::mouseClick(&button, Qt::LeftButton, {}, QPoint(1, 1));
    EXPECT_EQ(clicks, 1);
    EXPECT_EQ(button.labelText(), QStringLiteral("A&B"));
    // QAbstractButton reads an ampersand in its text as a mnemonic and would set a shortcut for B.
    // An empty shortcut shows that the label does not go that way.
    EXPECT_TRUE(button.shortcut().isEmpty());
}
