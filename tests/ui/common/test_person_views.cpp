// Person views: the name-style tables and precedence, styled spans painted on
// one line (gradients by user-perceived character, effects, the glow of
// "BLACK", elision that keeps them), the avatar with its presence dot, rank and
// badge chips, and a sheet of all of them for a reviewer.
#include "api/backend.h"
#include "data/text_util.h"
#include "state/app_state.h"
#include "support/await.h"
#include "support/http_double.h"
#include "support/memory_store.h"
#include "support/screens.h"
#include "support/test_main.h"
#include "support/virtual_clock.h"
#include "ui/common/avatar.h"
#include "ui/common/badge_emblem.h"
#include "ui/common/person_views.h"
#include "ui/kit/flow_layout.h"
#include "ui/kit/theme.h"

#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QGridLayout>
#include <QLabel>
#include <QPainter>
#include <QTest>
#include <QVBoxLayout>

#include <memory>

namespace test_person_views {

using namespace zendrel;
using namespace zendrel::test;

namespace {

// One test's surroundings. Each member is built from those above it: the backend takes the clock
// and the HTTP double's address, the state takes the backend and the clock. Destruction runs the
// other way, sheet first and clock last, so nothing outlives what it refers to. Keep the
// declaration order when adding members.
struct World {
    TestClock clock;
    HttpDouble chat;
    std::unique_ptr<RealBackend> backend;
    std::unique_ptr<AppState> state;
    QWidget sheet;  // last, so the views go before the state

    // The three addresses in the config are the double's own, so requests built from them reach
    // `chat` and not a real server. No snapshot is made here; noSnapshotShowsQuestionMark depends
    // on that.
    World() {
        backend =
            std::make_unique<RealBackend>(std::make_unique<MemoryStore>(), clock,
                                          BackendConfig{chat.base(), chat.base(), chat.base()});
        state = std::make_unique<AppState>(*backend, nullptr, clock);
    }
    // The first call creates the snapshot and later calls add to it. Code that writes to the
    // snapshot directly, as screenshot() does for presences, must therefore run after at least one
    // addUser().
    void addUser(qint64 id, const QString& name, std::optional<QString> avatarUrl = std::nullopt) {
        if (!state->snapshot) state->snapshot = std::make_shared<Snapshot>();
        UserInfo u;
        u.userId = id;
        u.fullName = name;
        u.avatarUrl = avatarUrl;
        state->snapshot->users.insert(id, u);
    }
};

// The base style the name tests hand in and then compare against: a run that no colour or effect
// has touched must come back with exactly this font and colour.
TextStyle body(qreal size = 14) {
    return TextStyle{faceFont(outfitFamilies, size), QColor::fromRgba(palette::text)};
}

// The rank fields come first and the name fields last, so tests about names fill the rank with
// dummies: style("r", "R", "GOLD", std::nullopt, "RAINBOW") sets only the name effect.
NameStyle style(const QString& rankKey, const QString& rankLabel, const QString& rankColor,
                std::optional<QString> nameColor = std::nullopt,
                std::optional<QString> nameEffect = std::nullopt) {
    return NameStyle{rankKey, rankLabel, rankColor, nameColor, nameEffect};
}

// The lookup result is dereferenced unchecked, so the argument must be an exact palette key.
// Expected colours made this way follow the table under test; the palette test is what pins the
// table to literal values.
QRgb pal(const char* name) {
    return paletteColor(QString::fromLatin1(name))->rgba();
}

// One entry per run, in order, so comparing two of these lists checks how the text was split as
// well as how it was coloured.
QList<QRgb> colorsOf(const StyledSpan& span) {
    QList<QRgb> out;
    for (const SpanRun& r : span.runs) out.append(r.color.rgba());
    return out;
}

// DrawChildren without DrawWindowBackground leaves the widget's own background out, so `back`
// shows wherever nothing is painted. The image has the widget's size, so image and widget
// coordinates agree. Resize the widget before calling this.
QImage render(QWidget* w, QColor back = QColor::fromRgba(palette::surface)) {
    QImage img(w->size(), QImage::Format_ARGB32_Premultiplied);
    img.fill(back);
    w->render(&img, QPoint(), QRegion(), QWidget::DrawChildren);
    return img;
}

// The distance is the sum of the three channel differences, alpha ignored, and must stay strictly
// below the tolerance. With 40, a pixel off by 13 in each channel (39) matches, while one off by
// 14, 13 and 13 (40) does not. The slack allows for antialiased glyph edges.
bool hasPixelNear(const QImage& img, QColor c, int tolerance = 40) {
    for (int y = 0; y < img.height(); ++y) {
        for (int x = 0; x < img.width(); ++x) {
            const QColor p = img.pixelColor(x, y);
            if (std::abs(p.red() - c.red()) + std::abs(p.green() - c.green()) +
                    std::abs(p.blue() - c.blue()) <
                tolerance) {
                return true;
            }
        }
    }
    return false;
}

// Leaving out the colour keeps the optional empty, which is a case of its own: the sheet shows
// badges both with and without one.
MemberBadge badge(const QString& key, const QString& label, const QString& glyph,
                  std::optional<quint32> color = std::nullopt) {
    MemberBadge b;
    b.key = key;
    b.label = label;
    b.glyph = glyph;
    b.color = color;
    return b;
}

// Paints a simple face and encodes it in memory, so the avatar picture needs no file on disk. The
// lower ellipse runs from y 60 to 120 and is cut off by the 96 pixel edge, which makes the
// shoulders.
QByteArray facePng() {
    QImage img(96, 96, QImage::Format_RGB32);
    QPainter p(&img);
    QLinearGradient g(0, 0, 96, 96);
    g.setColorAt(0, QColor(0xFF, 0x9A, 0x3C));
    g.setColorAt(1, QColor(0x6A, 0x2C, 0xD9));
    p.fillRect(img.rect(), g);
    p.setBrush(QColor(0xFF, 0xE0, 0xC0));
    p.setPen(Qt::NoPen);
    p.drawEllipse(QRectF(28, 18, 40, 40));
    p.drawEllipse(QRectF(14, 60, 68, 60));
    // Painting must be finished before the image is read for encoding.
    p.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    img.save(&buffer, "PNG");
    return bytes;
}

}  // namespace

// Qt Test runs each private slot as a test, except the ones ending in _data, which it calls
// beforehand to fill the rows of the slot with the same name. Column names and types in a _data
// slot must match the QFETCH lines of its partner. Several tables use colour 0 for "the caller's
// base colour"; the real colours listed are opaque, with alpha FF, so none can be mistaken for it.
class TestPersonViews : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Qt Test calls this once before the test slots, so fonts and theme are set up before anything
    // is measured or painted. Widths and pixel checks further down depend on it.
    void initTestCase() {
        loadFonts(QStringLiteral(ZENDREL_TEST_ASSETS));
        zendrelTheme().apply(*qobject_cast<QApplication*>(QCoreApplication::instance()));
    }

    // ---- tables

    void palette_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QRgb>("color");
        // Literal values on purpose: other tests take their expected colours from paletteColor()
        // through pal(), so a wrong entry in the table would go unnoticed there and has to fail
        // here.
        const QList<std::pair<const char*, QRgb>> rows{
            {"WHITE", 0xFFFFFFFF},      {"GRAY", 0xFFAAAAAA},         {"GREEN", 0xFF55FF55},
            {"AQUA", 0xFF55FFFF},       {"YELLOW", 0xFFFFFF55},       {"GOLD", 0xFFFFAA00},
            {"BLUE", 0xFF6B6BFF},       {"RED", 0xFFFF5555},          {"DARK_AQUA", 0xFF00B8B8},
            {"DARK_GREEN", 0xFF2FBF2F}, {"LIGHT_PURPLE", 0xFFFF66FF}, {"DARK_PURPLE", 0xFFB44DFF},
            {"DARK_RED", 0xFFD63A3A},   {"DARK_BLUE", 0xFF4A5CFF},    {"DARK_GRAY", 0xFF8A8A8A},
            {"BLACK", 0xFF151515},
        };
        for (const auto& [name, color] : rows) QTest::newRow(name) << QString(name) << color;
    }
    void palette() {
        QFETCH(QString, name);
        QFETCH(QRgb, color);
        QCOMPARE(paletteColor(name)->rgba(), color);
        // The rows hold 16 different names, so a size of 16 together with the lookups shows that
        // the table has these entries and no more. A new colour needs a row above and a new count
        // here.
        QCOMPARE(namePalette().size(), 16);
    }

    // The lookup is exact: "gold" differs only in case, and "Gold " in case and a trailing blank.
    // "OWNER" is an effect name and a rank colour name, handled elsewhere, and must not turn up as
    // a palette colour.
    void paletteKnowsNothingElse() {
        for (const char* name : {"gold", "OWNER", "", "PINK", "Gold "}) {
            QVERIFY2(!paletteColor(QString::fromLatin1(name)), name);
        }
    }

    // Some keys share a colour: senior_moderator with head_moderator, infrastructure_operator with
    // owner. An unknown or empty role gets the same grey as member instead of an error or an
    // invalid colour.
    void staffRoleColors_data() {
        QTest::addColumn<QString>("role");
        QTest::addColumn<QRgb>("color");
        QTest::newRow("member") << "member" << QRgb(0xFF8A9A92);
        QTest::newRow("helper") << "helper" << QRgb(0xFF3DFFA0);
        QTest::newRow("moderator") << "moderator" << QRgb(0xFF4FA3FF);
        QTest::newRow("head_moderator") << "head_moderator" << QRgb(0xFFA77BFF);
        QTest::newRow("senior_moderator as head moderator")
            << "senior_moderator" << QRgb(0xFFA77BFF);
        QTest::newRow("administrator") << "administrator" << QRgb(0xFFFF9F43);
        QTest::newRow("head_administrator") << "head_administrator" << QRgb(0xFFFF5A5A);
        QTest::newRow("owner") << "owner" << QRgb(0xFFD3B15A);
        QTest::newRow("infrastructure_operator") << "infrastructure_operator" << QRgb(0xFFD3B15A);
        QTest::newRow("unknown is grey") << "wizard" << QRgb(0xFF8A9A92);
        QTest::newRow("empty is grey") << "" << QRgb(0xFF8A9A92);
    }
    void staffRoleColors() {
        QFETCH(QString, role);
        QFETCH(QRgb, color);
        QCOMPARE(staffRoleColor(role).rgba(), color);
    }

    // Staff chips use one table, the profile's role button another.
    void roleLabels_data() {
        QTest::addColumn<QString>("role");
        QTest::addColumn<QString>("label");
        QTest::addColumn<QString>("buttonLabel");
        // The two label functions differ in what they know. roleLabel() hands back the key itself
        // for member and senior_moderator, while roleButtonLabel() turns them into "Member" and
        // "Head Moderator". Both return "Owner", which is not a key because of its capital, and
        // the empty string unchanged.
        const QList<std::tuple<const char*, const char*, const char*>> rows{
            {"head_moderator", "Head Moderator", "Head Moderator"},
            {"member", "member", "Member"},
            {"senior_moderator", "senior_moderator", "Head Moderator"},
            {"owner", "Owner", "Owner"},
            {"infrastructure_operator", "Infrastructure", "Infrastructure"},
            {"administrator", "Administrator", "Administrator"},
            {"head_administrator", "Head Administrator", "Head Administrator"},
            {"moderator", "Moderator", "Moderator"},
            {"helper", "Helper", "Helper"},
            {"Owner", "Owner", "Owner"},
            {"", "", ""},
        };
        for (const auto& [role, label, button] : rows) {
            // The empty role would give its row an empty name, so it gets a readable one.
            QTest::newRow(*role ? role : "empty")
                << QString(role) << QString(label) << QString(button);
        }
    }
    void roleLabels() {
        QFETCH(QString, role);
        QFETCH(QString, label);
        QFETCH(QString, buttonLabel);
        QCOMPARE(roleLabel(role), label);
        QCOMPARE(roleButtonLabel(role), buttonLabel);
    }

    // Compares the whole list, so a missing, added or moved group fails. The order runs from owner
    // down to helper; member and senior_moderator have no group of their own.
    void staffRoleGroupOrder() {
        QStringList roles;
        for (const StaffRoleGroup& g : staffRoleGroups()) roles << g.role;
        // The extra parentheses keep the commas inside the braces from being read by the
        // preprocessor as separate macro arguments. The other comparisons with braced lists need
        // them too.
        QCOMPARE(roles, (QStringList{"owner", "infrastructure_operator", "head_administrator",
                                     "administrator", "head_moderator", "moderator", "helper"}));
    }

    // ---- name spans

    void gradientByCharacter_data() {
        QTest::addColumn<QString>("effect");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("pieces");
        QTest::addColumn<QList<QRgb>>("colors");  // 0: the base colour
        const QRgb base = 0;
        // A blank gets its own run in the base colour and uses up no gradient colour: A is the
        // first, b the second, and C after the blank takes the third, not the fourth.
        QTest::newRow("rainbow, two words")
            << "RAINBOW"
            << "Ab Cd" << QStringList{"A", "b", " ", "C", "d"}
            << QList<QRgb>{pal("RED"), pal("GOLD"), base, pal("YELLOW"), pal("GREEN")};
        // This gradient has three colours, so the fourth letter, at index 3, takes colour 3 % 3 =
        // 0 and starts again at the first.
        QTest::newRow("jester wraps round")
            << "JESTER"
            << "abcd" << QStringList{"a", "b", "c", "d"}
            << QList<QRgb>{pal("LIGHT_PURPLE"), pal("GREEN"), pal("GOLD"), pal("LIGHT_PURPLE")};
        // Tab, no-break space and plain space each stay a run of their own, and neighbouring
        // blanks are not merged. b still gets the second colour after three of them.
        QTest::newRow("blanks of every kind skip")
            << "COURT" << QString("a\t\u00A0 b") << QStringList{"a", "\t", "\u00A0", " ", "b"}
            << QList<QRgb>{pal("DARK_PURPLE"), base, base, base, pal("GOLD")};
        // The letter and its accent are two code points but one piece. That x gets the second
        // colour shows the accent did not take one.
        QTest::newRow("combining mark is one character")
            << "NOBLE" << QString("e\u0301x") << QStringList{QString("e\u0301"), "x"}
            << QList<QRgb>{pal("DARK_BLUE"), pal("GOLD")};
        // Each of these letters takes two UTF-16 units. Walking the string by QChar would give
        // four broken halves instead of two pieces.
        QTest::newRow("surrogate pairs are one character")
            << "ROYAL" << QString("\U0001D4D0\U0001D4D1")
            << QStringList{QString("\U0001D4D0"), QString("\U0001D4D1")}
            << QList<QRgb>{pal("GOLD"), pal("YELLOW")};
        // Three people held together by two joiners form one piece, the thumb with its skin tone
        // the next, and z the third, so z gets the third colour however many code points came
        // before it.
        QTest::newRow("emoji with joiners and tones")
            << "OWNER" << QString("\U0001F468\u200D\U0001F469\u200D\U0001F467\U0001F44D\U0001F3FDz")
            << QStringList{QString("\U0001F468\u200D\U0001F469\u200D\U0001F467"),
                           QString("\U0001F44D\U0001F3FD"), "z"}
            << QList<QRgb>{pal("DARK_PURPLE"), pal("GOLD"), pal("WHITE")};
        // Empty text gives no runs at all, not one empty run, so code that takes runs.first()
        // needs a name that is not empty.
        QTest::newRow("empty") << "RAINBOW"
                               << "" << QStringList{} << QList<QRgb>{};
    }
    void gradientByCharacter() {
        QFETCH(QString, effect);
        QFETCH(QString, text);
        QFETCH(QStringList, pieces);
        QFETCH(QList<QRgb>, colors);
        const TextStyle base = body();
        // The name colour is ignored under a gradient, and no text effect applies.
        const StyledSpan span = nameSpan(text, base, effect, QStringLiteral("BLACK"));
        QStringList got;
        for (const SpanRun& r : span.runs) {
            got << r.text;
            QCOMPARE(r.font, base.font);
            // BLACK as a plain name colour brings a glow, as colourAndTypeEffects checks. An empty
            // shadow on each run here shows that the gradient suppressed that as well as the
            // colour.
            QVERIFY(!r.shadow);
        }
        QCOMPARE(got, pieces);
        QList<QRgb> want = colors;
        // The loop takes references, since it replaces the 0 markers in place by the real base
        // colour. The rows cannot hold that colour themselves, because the base style is only made
        // in the test body.
        for (QRgb& c : want) {
            if (c == 0) c = base.color.rgba();
        }
        QCOMPARE(colorsOf(span), want);
        // Joining the runs must give back the input exactly, so splitting may neither drop nor
        // normalise characters.
        QCOMPARE(span.text(), text);
    }

    void colourAndTypeEffects_data() {
        QTest::addColumn<std::optional<QString>>("color");
        QTest::addColumn<std::optional<QString>>("effect");
        QTest::addColumn<QRgb>("want");  // 0: the base colour
        QTest::addColumn<int>("weight");
        QTest::addColumn<bool>("italic");
        QTest::addColumn<bool>("underline");
        QTest::addColumn<bool>("strike");
        QTest::addColumn<bool>("glow");
        using O = std::optional<QString>;
        const int normal = QFont::Normal;
        const int bold = QFont::Bold;
        // The glow comes from the colour BLACK, not from BOLD: the "bold italic" row below expects
        // none. Colour and text effect combine freely.
        QTest::newRow("black and bold glows") << O("BLACK") << O("BOLD") << QRgb(0xFF151515) << bold
                                              << false << false << false << true;
        QTest::newRow("gold") << O("GOLD") << O() << pal("GOLD") << normal << false << false
                              << false << false;
        QTest::newRow("unknown colour keeps base")
            << O("PINK") << O() << QRgb(0) << normal << false << false << false << false;
        QTest::newRow("italic") << O() << O("ITALIC") << QRgb(0) << normal << true << false << false
                                << false;
        QTest::newRow("underline") << O("RED") << O("UNDERLINE") << pal("RED") << normal << false
                                   << true << false << false;
        QTest::newRow("bold italic")
            << O() << O("BOLD_ITALIC") << QRgb(0) << bold << true << false << false << false;
        QTest::newRow("strikethrough") << O("AQUA") << O("STRIKETHROUGH") << pal("AQUA") << normal
                                       << false << false << true << false;
        QTest::newRow("unknown effect")
            << O() << O("SPARKLE") << QRgb(0) << normal << false << false << false << false;
        // Effect names are matched exactly, so the lower-case "bold" counts as unknown and leaves
        // the text plain.
        QTest::newRow("effects are upper case")
            << O() << O("bold") << QRgb(0) << normal << false << false << false << false;
        QTest::newRow("nothing") << O() << O() << QRgb(0) << normal << false << false << false
                                 << false;
    }
    void colourAndTypeEffects() {
        QFETCH(std::optional<QString>, color);
        QFETCH(std::optional<QString>, effect);
        QFETCH(QRgb, want);
        QFETCH(int, weight);
        QFETCH(bool, italic);
        QFETCH(bool, underline);
        QFETCH(bool, strike);
        QFETCH(bool, glow);
        const TextStyle base = body();
        const StyledSpan span = nameSpan(QStringLiteral("Ada Lovelace"), base, effect, color);
        // Without a gradient the whole name stays one run, blank included, so the checks on the
        // first run cover all of the text.
        QCOMPARE(span.runs.size(), 1);
        const SpanRun& r = span.runs.first();
        QCOMPARE(r.text, QStringLiteral("Ada Lovelace"));
        QCOMPARE(r.color.rgba(), want ? want : base.color.rgba());
        QCOMPARE(r.font.weight(), weight);
        QCOMPARE(r.font.italic(), italic);
        QCOMPARE(r.font.underline(), underline);
        QCOMPARE(r.font.strikeOut(), strike);
        // Text effects may change weight, slant and the lines, but family and pixel size must stay
        // the caller's, or styled names would stop lining up with plain ones.
        QCOMPARE(r.font.families(), base.font.families());
        QCOMPARE(fontPixels(r.font), fontPixels(base.font));
        QCOMPARE(r.shadow.has_value(), glow);
        // The glow is compared field by field, so changing its colour, offset or last value in the
        // code means changing it here too. The white with no offset surrounds the letters evenly.
        if (glow) QCOMPARE(*r.shadow, (TextShadow{QColor(Qt::white), QPointF(0, 0), 1}));
    }

    // The staff colour applies only when the style sets neither a name colour nor an effect. Being
    // set is what counts, not being known: "PINK" resolves to no colour and still keeps the helper
    // green away, leaving the caller's colour.
    void namePrecedence_data() {
        QTest::addColumn<bool>("styled");
        QTest::addColumn<std::optional<QString>>("nameColor");
        QTest::addColumn<std::optional<QString>>("nameEffect");
        QTest::addColumn<std::optional<QString>>("staffRole");
        QTest::addColumn<QRgb>("first");  // colour of the first run; 0: the caller's
        using O = std::optional<QString>;
        QTest::newRow("name colour beats the staff colour")
            << true << O("GOLD") << O() << O("moderator") << pal("GOLD");
        // BOLD changes no colour, so the name falls back to the caller's colour and not to the
        // moderator's blue.
        QTest::newRow("an effect alone beats it too")
            << true << O() << O("BOLD") << O("moderator") << QRgb(0);
        QTest::newRow("gradient beats it")
            << true << O() << O("RAINBOW") << O("owner") << pal("RED");
        QTest::newRow("a style without colour or effect leaves the staff colour")
            << true << O() << O() << O("moderator") << QRgb(0xFF4FA3FF);
        QTest::newRow("an unknown colour hides the staff colour")
            << true << O("PINK") << O() << O("helper") << QRgb(0);
        QTest::newRow("owner without a style is gold")
            << false << O() << O() << O("owner") << QRgb(0xFFD3B15A);
        QTest::newRow("unknown role is grey")
            << false << O() << O() << O("wizard") << QRgb(0xFF8A9A92);
        QTest::newRow("plain") << false << O() << O() << O() << QRgb(0);
        QTest::newRow("plain with a bare style") << true << O() << O() << O() << QRgb(0);
    }
    void namePrecedence() {
        QFETCH(bool, styled);
        QFETCH(std::optional<QString>, nameColor);
        QFETCH(std::optional<QString>, nameEffect);
        QFETCH(std::optional<QString>, staffRole);
        QFETCH(QRgb, first);
        const TextStyle base = body();
        std::optional<NameStyle> ns;
        // The rank colour is GOLD in each styled row, while the bare-style row expects the base
        // colour. That shows the colour of the rank does not leak into the name.
        if (styled) ns = style("vip", "VIP", "GOLD", nameColor, nameEffect);
        const StyledSpan span = styledNameSpan(QStringLiteral("Ada"), base, ns, staffRole);
        QCOMPARE(span.text(), QStringLiteral("Ada"));
        QCOMPARE(span.runs.first().color.rgba(), first ? first : base.color.rgba());

        // The widget reads the same from the state.
        World w;
        // Only values that are set go into the tables, so a missing entry plays the part of the
        // empty optional passed to styledNameSpan() above.
        if (ns) w.state->nameStyles.insert(9, *ns);
        if (staffRole) w.state->staffRoles.insert(9, *staffRole);
        // The label is declared after `w`, so it is destroyed before the state it was given.
        StyledName name(9, QStringLiteral("Ada"), *w.state, base);
        QCOMPARE(colorsOf(name.span()), colorsOf(span));
    }

    // Walks one label up the order of precedence: base colour, then the staff orange, then the
    // name colour over it. The state's tables are plain data to the test, so it calls refresh()
    // after each change; setName() rebuilds the span without that.
    void styledNameFollowsTheState() {
        World w;
        StyledName name(4, QStringLiteral("Grace"), *w.state, body());
        QCOMPARE(name.span().runs.first().color, body().color);
        w.state->staffRoles.insert(4, QStringLiteral("administrator"));
        name.refresh();
        QCOMPARE(name.span().runs.first().color.rgba(), QRgb(0xFFFF9F43));
        w.state->nameStyles.insert(4, style("r", "R", "GOLD", QStringLiteral("AQUA")));
        name.refresh();
        QCOMPARE(name.span().runs.first().color.rgba(), pal("AQUA"));
        name.setName(QStringLiteral("Grace Hopper"));
        QCOMPARE(name.span().text(), QStringLiteral("Grace Hopper"));
    }

    // ---- one line, cut with an ellipsis

    void elisionKeepsColoursAndCharacters_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<qreal>("width");
        const QString long_ = QStringLiteral("Ada Lovelace, Countess of Lovelace");
        // 0 and 5 cover boxes with hardly any room, where little or nothing but the ellipsis can
        // remain. 150 is the widest, and the test first checks that the full text is wider than
        // that.
        for (int w : {0, 5, 20, 40, 61, 90, 150}) {
            QTest::addRow("latin %d", w) << long_ << qreal(w);
            // Each repeat holds three user-perceived characters of several code points: a toned
            // thumb, a joined family and a flag. A cut inside one of them would show up as a
            // changed last character.
            QTest::addRow("emoji %d", w)
                << QString(
                       "\U0001F44D\U0001F3FD\U0001F468\u200D\U0001F469\u200D\U0001F467"
                       "\U0001F1E9\U0001F1EA")
                       .repeated(4)
                << qreal(w);
            QTest::addRow("marks %d", w) << QString("e\u0301o\u0308").repeated(20) << qreal(w);
            // Two blanks after each W make it likely that the cut falls next to a blank, which is
            // the case the trimming check needs.
            QTest::addRow("blanks %d", w) << QString("W  ").repeated(20) << qreal(w);
        }
    }
    void elisionKeepsColoursAndCharacters() {
        QFETCH(QString, text);
        QFETCH(qreal, width);
        const StyledSpan full = nameSpan(text, body(16), QStringLiteral("RAINBOW"));
        // Makes sure each row really has to be cut. If the font or a sample text became narrower,
        // the ellipsis checks below would fail for the wrong reason. Raise this number along with
        // the widest width.
        QVERIFY(spanSize(full).width() > 150);
        const StyledSpan shown = elideSpan(full, width);
        const QString shownText = shown.text();
        QVERIFY(shownText.endsWith(QChar(0x2026)));
        // The ellipsis is kept even when it does not fit by itself, so for width 0 the limit is
        // the ellipsis' own width. The half pixel allows for rounding in text measurement.
        QVERIFY(spanSize(shown).width() <=
                std::max<qreal>(width, spanSize(nameSpan("\u2026", body(16), {})).width()) + 0.5);
        // The ellipsis is a single UTF-16 unit, so chopping one leaves exactly the kept part of
        // the name.
        const QString kept = shownText.chopped(1);
        QVERIFY(text.startsWith(kept));
        // No blank left hanging before the ellipsis.
        QVERIFY(kept.isEmpty() || !isWhite(kept.back().unicode()));
        // Whole characters only, each in its own colour as before.
        const QStringList keptChars = graphemes(kept);
        const QStringList allChars = graphemes(text);
        // If the cut went through a character, the last piece of the kept text would be shorter
        // than its counterpart in the full text and differ here.
        QCOMPARE(keptChars, allChars.mid(0, keptChars.size()));
        const QList<QRgb> colours = colorsOf(shown);
        // The last colour belongs to the ellipsis and is left out. With only the ellipsis shown,
        // both sides are empty lists and compare equal.
        QCOMPARE(colours.mid(0, colours.size() - 1), colorsOf(full).mid(0, colours.size() - 1));
        // The ellipsis takes the last kept character's style.
        if (colours.size() > 1) QCOMPARE(colours.last(), colours.at(colours.size() - 2));
    }

    void fitsUnchanged() {
        const StyledSpan span = nameSpan(QStringLiteral("Ada"), body(), QStringLiteral("JESTER"));
        // One pixel more than the measured width, so that rounding cannot cause a cut at the exact
        // limit.
        QCOMPARE(elideSpan(span, spanSize(span).width() + 1).text(), QStringLiteral("Ada"));
    }

    // A narrow name label is painted with its gradient intact, on one line.
    void narrowLabelPaintsItsColours() {
        World w;
        w.state->nameStyles.insert(
            1, style("r", "R", "GOLD", std::nullopt, QStringLiteral("RAINBOW")));
        StyledName name(1, QStringLiteral("Wwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwww"), *w.state,
                        body(20));
        const int natural = name.sizeHint().width();
        // The small minimum lets a layout squeeze the label far below its natural width; without
        // it a long name would push its neighbours aside instead of being cut.
        QVERIFY(name.minimumSizeHint().width() < 40);
        name.resize(90, name.sizeHint().height());
        QVERIFY(name.width() < natural);
        QVERIFY(name.shownSpan().text().endsWith(QChar(0x2026)));
        const QImage img = render(&name);
        QVERIFY(hasPixelNear(img, QColor::fromRgba(pal("RED"))));
        // GREEN is the fourth colour of this gradient after RED, GOLD and YELLOW, so finding it
        // means at least four letters were painted in their own colours, not the whole line in the
        // first.
        QVERIFY(hasPixelNear(img, QColor::fromRgba(pal("GREEN"))));
        // Wide enough again: the whole name.
        name.resize(natural, name.height());
        QCOMPARE(name.shownSpan().text(), name.span().text());
    }

    // A label keeps the picture of its line between paints and draws it anew
    // for what it shows now: after a new name, a narrower or wider size, or a
    // picture drawn ahead at another size, it paints as a fresh label does.
    void keptPictureFollowsTheLabel() {
        // Person 1 has a gradient and person 2 the glowing black, so a picture left over from one
        // cannot pass for the other.
        World w;
        w.state->nameStyles.insert(
            1, style("r", "R", "GOLD", std::nullopt, QStringLiteral("RAINBOW")));
        w.state->nameStyles.insert(2, style("r", "R", "GOLD", QStringLiteral("BLACK")));
        StyledName name(1, QStringLiteral("Wwwwwwwwwwwwwwwwwwwwww"), *w.state, body(20));
        name.resize(name.sizeHint());
        // Painting once before the first change gives the label a picture that can go stale;
        // without it the first step would only test a first paint.
        render(&name);
        // Builds a new label with the same person, full name and size and compares the two images
        // pixel for pixel. QVERIFY2 returns from the lambda only, so after a failure the later
        // steps still run and report under their own names.
        const auto same = [&](const char* step) {
            StyledName fresh(name.userId(), name.span().text(), *w.state, body(20));
            fresh.resize(name.size());
            QVERIFY2(render(&name) == render(&fresh), step);
        };
        // The size stays that of the long name before, so only person and text differ. A picture
        // looked up by size alone would be the wrong one here.
        name.setPerson(2, QStringLiteral("Shadow"));
        same("another person");
        name.resize(name.sizeHint());
        same("at its own size");
        // Name and width change together with no paint in between, so the label goes from one
        // picture to the next without showing the state in the middle.
        name.setPerson(1, QStringLiteral("Wwwwwwwwwwwwwwwwwwwwww"));
        name.resize(90, name.sizeHint().height());
        same("narrower");
        // Draws the picture for the full width while the label is still 90 wide. The next paint
        // must not use it, because its size is not the label's; the step after that widens the
        // label to just that size.
        name.paintAhead(name.sizeHint(), 1.0);
        same("drawn ahead at another size");
        name.resize(name.sizeHint());
        same("wide again");
        // Setting the same person and name again changes nothing to be seen, so whether the
        // picture is kept or redrawn, the result must be the same.
        name.setPerson(1, QStringLiteral("Wwwwwwwwwwwwwwwwwwwwww"));
        same("the same name again");
    }

    // "BLACK" stays readable on the dark surface: a white glow around it.
    void blackNameGlows() {
        World w;
        w.state->nameStyles.insert(1, style("r", "R", "GOLD", QStringLiteral("BLACK")));
        StyledName name(1, QStringLiteral("Shadow"), *w.state, body(20));
        name.resize(name.sizeHint());
        const QImage img = render(&name);
        // Counts light pixels; the comparison adds 0 or 1 each time. More than 20 are asked for,
        // so a few stray edge pixels do not pass as a glow.
        int light = 0;
        for (int y = 0; y < img.height(); ++y) {
            // Black text on the surface alone stays below 30.
            for (int x = 0; x < img.width(); ++x) light += img.pixelColor(x, y).lightness() > 50;
        }
        QVERIFY2(light > 20, qPrintable(QString::number(light)));
        // A tolerance half the usual one, since the text colour is itself dark and a wide match
        // would accept more of the other dark tones.
        QVERIFY(hasPixelNear(img, QColor(0x15, 0x15, 0x15), 20));
    }

    // ---- avatars with presence

    void personAvatar_data() {
        // Being known and being live vary independently: the initials come from the snapshot's
        // users and the dot from liveInApp, so someone without a user entry can still show as
        // active.
        QTest::addColumn<bool>("known");
        QTest::addColumn<bool>("live");
        QTest::addColumn<QString>("initials");
        QTest::addColumn<QString>("presence");
        QTest::newRow("unknown, offline") << false << false << "?"
                                          << "offline";
        QTest::newRow("unknown, reported live") << false << true << "?"
                                                << "active";
        QTest::newRow("known") << true << false << "AL"
                               << "offline";
        QTest::newRow("known and live") << true << true << "AL"
                                        << "active";
    }
    void personAvatar() {
        QFETCH(bool, known);
        QFETCH(bool, live);
        QFETCH(QString, initials);
        QFETCH(QString, presence);
        World w;
        // This other user makes sure a snapshot exists, so the "unknown" rows test a missing id. A
        // missing snapshot has its own test below.
        w.addUser(99, QStringLiteral("Someone Else"));
        if (known) w.addUser(7, QStringLiteral("Ada Lovelace"));
        if (live) w.state->liveInApp.insert(7);
        // The view is a child of the sheet but lives on the stack. Declared after `w`, it is
        // destroyed first and leaves its parent then, so the sheet does not delete it again.
        PersonAvatar view(7, *w.state, 40, &w.sheet);
        QCOMPARE(view.avatar()->initials(), initials);
        QCOMPARE(view.dot()->presence(), presence);
    }

    // No addUser() call, so there is no snapshot to look in; the avatar has to cope with that and
    // not only with an id that is not found.
    void noSnapshotShowsQuestionMark() {
        World w;
        PersonAvatar view(3, *w.state, 32, &w.sheet);
        QCOMPARE(view.avatar()->initials(), QStringLiteral("?"));
        QCOMPARE(view.dot()->presence(), QStringLiteral("offline"));
    }

    // The dot (0.36 x size) reaches one pixel past the avatar, and is not cut.
    void dotHangsOutsideTheCircle() {
        World w;
        w.addUser(7, QStringLiteral("Ada Lovelace"));
        w.state->liveInApp.insert(7);
        PersonAvatar view(7, *w.state, 40, &w.sheet);
        QCOMPARE(view.avatar()->geometry(), QRect(0, 0, 40, 40));
        QCOMPARE(view.size(), QSize(41, 41));
        const QRect dot = view.dot()->geometry();
        // QRect::right() and bottom() give the last pixel inside, so 1 is added to get the edge.
        // The dot covers pixels 26 to 40, the last of them past the 40 pixel avatar.
        QCOMPARE(dot.right() + 1, 41);
        QCOMPARE(dot.bottom() + 1, 41);
        QCOMPARE(dot.width(), 15);  // 14.4 rounded up
        const QImage img = render(&view, Qt::black);
        // Inside the dot's fill and outside the avatar's circle: green.
        const QColor fill = img.pixelColor(36, 36);
        QVERIFY2(fill.green() > 200 && fill.red() < 120, qPrintable(fill.name()));
        // The ring between dot and avatar is the surface colour.
        const QColor ring = img.pixelColor(27, 34);
        QVERIFY2(ring.green() < 40, qPrintable(ring.name()));

        // The dot has to go back to offline as well, not only turn live; the view reads liveInApp
        // again on refresh().
        w.state->liveInApp.clear();
        view.refresh();
        QCOMPARE(view.dot()->presence(), QStringLiteral("offline"));
    }

    // A presence the table does not know gets the offline colour, so a new kind of value would
    // look offline until it is added.
    void presenceColours_data() {
        QTest::addColumn<QString>("presence");
        QTest::addColumn<QRgb>("color");
        QTest::newRow("active") << "active" << QRgb(0xFF3DFFA0);
        QTest::newRow("idle") << "idle" << QRgb(0xFFD3B15A);
        QTest::newRow("offline") << "offline" << QRgb(0xFF4F6259);
        QTest::newRow("anything else") << "away" << QRgb(0xFF4F6259);
    }
    void presenceColours() {
        QFETCH(QString, presence);
        QFETCH(QRgb, color);
        QCOMPARE(presenceColor(presence).rgba(), color);
    }

    // ---- rank and badge chips

    void rankColours_data() {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("colorName");
        QTest::addColumn<QRgb>("color");
        QTest::addColumn<bool>("owner");
        // Either the key "owner" or the colour "OWNER" makes an owner rank, and then the owner
        // colour wins over the one given, as the RED row shows. Other colour names missing from
        // the palette fall back to grey.
        QTest::newRow("palette colour") << "vip"
                                        << "GOLD" << pal("GOLD") << false;
        QTest::newRow("owner by colour") << "founder"
                                         << "OWNER" << QRgb(0xFFD3B15A) << true;
        QTest::newRow("owner by key") << "owner"
                                      << "RED" << QRgb(0xFFD3B15A) << true;
        QTest::newRow("not in the palette is grey") << "odd"
                                                    << "CHARTREUSE" << QRgb(0xFF8A9A92) << false;
        QTest::newRow("none is grey") << ""
                                      << "" << QRgb(0xFF8A9A92) << false;
    }
    void rankColours() {
        QFETCH(QString, key);
        QFETCH(QString, colorName);
        QFETCH(QRgb, color);
        QFETCH(bool, owner);
        // The label is given in mixed case to show that rankSpan() puts it in capitals.
        const NameStyle s = style(key, QStringLiteral("Big Boss"), colorName);
        QCOMPARE(isOwnerRank(s), owner);
        QCOMPARE(rankColor(s).rgba(), color);
        const StyledSpan label = rankSpan(s);
        QCOMPARE(label.text(), QStringLiteral("BIG BOSS"));
        const QFont font = label.runs.first().font;
        QCOMPARE(fontPixels(font), 9.5);
        QCOMPARE(font.weight(), int(QFont::Bold));
        QVERIFY(std::abs(font.letterSpacing() - 0.8) < 0.01);  // kept in 1/64 steps
        if (owner) {
            // The owner gradient letter by letter, the blank skipped.
            QCOMPARE(colorsOf(label).mid(0, 5),
                     (QList<QRgb>{pal("DARK_PURPLE"), pal("GOLD"), pal("WHITE"), color,
                                  pal("LIGHT_PURPLE")}));
        } else {
            QCOMPARE(colorsOf(label), QList<QRgb>{color});
        }
        RankBadge chip(s);
        // The chip needs room around its text, so its hint must be wider than the bare label.
        QVERIFY(chip.sizeHint().width() > spanSize(label).width());
    }

    void badgeChip() {
        MemberBadge b = badge(QStringLiteral("veteran"), QStringLiteral("Veteran"),
                              QStringLiteral("shield"), 0xFF4FA3FF);
        MemberBadgeChip chip(b);
        // The object name is made from the badge's key, not its label, so a chip can be found by
        // key even if the label changes.
        QCOMPARE(chip.objectName(), QStringLiteral("badge-veteran"));
        auto* emblem = chip.findChild<BadgeEmblem*>();
        QVERIFY(emblem);
        QCOMPARE(emblem->emblemSize(), 16.0);
        QCOMPARE(emblem->badge(), b);
        auto* label = chip.findChild<QLabel*>();
        QCOMPARE(label->text(), QStringLiteral("Veteran"));
        QCOMPARE(badgeGlyph(b, &chip)->size(), QSize(16, 16));
    }

    // ---- the sheet for a reviewer

    void screenshot() {
        // Lays out the views with awkward data and saves the window as a picture to be judged by
        // eye. The test itself only requires that the loaded avatar arrives, the window is exposed
        // and the file is written.
        World w;
        // The answer is registered before any avatar exists, so the request for person 3's picture
        // finds it. The path must match the one given to addUser() below.
        w.chat.on("GET", "/user_avatars/3.png", HttpAnswer::text(facePng(), 200, "image/png"));
        w.addUser(1, QStringLiteral("Ada Lovelace"));
        w.addUser(2, QStringLiteral("grace hopper"));
        w.addUser(3, QStringLiteral("Linus Picture"), QStringLiteral("/user_avatars/3.png"));
        w.addUser(4, QStringLiteral("\U0001F3AE Gamer \u00C9lodie"));
        w.addUser(5, QStringLiteral("e\u0301mile zola"));
        w.state->liveInApp = {1, 3};
        Presence idle;
        // The clock gives milliseconds and this field takes seconds. Using the test clock's own
        // present makes the idle time current; the snapshot exists because addUser() has run.
        idle.idleTimestamp = w.clock.nowMs() / 1000;
        w.state->snapshot->presences.insert(2, idle);

        QWidget& sheet = w.sheet;
        sheet.setAutoFillBackground(true);
        // Inside this function `pal` is the palette and hides the helper of that name, so palette
        // colours here are given by name or as literals.
        QPalette pal = sheet.palette();
        pal.setColor(QPalette::Window, QColor::fromRgba(palette::surface));
        sheet.setPalette(pal);
        // Widgets put into this layout or a nested one become children of the sheet. They are made
        // with new and no parent, and go when the sheet does, before the state they read.
        auto* column = new QVBoxLayout(&sheet);
        column->setContentsMargins(20, 16, 20, 16);
        column->setSpacing(10);
        const auto heading = [&](const QString& text) {
            auto* l = new QLabel(text.toUpper());
            serifStyle(1.5, 13).applyTo(l);
            column->addWidget(l);
        };
        // Unlike heading(), this only returns the label, which has no parent yet; the caller has
        // to put it into a layout.
        const auto caption = [](const QString& text) {
            auto* l = new QLabel(text);
            monoStyle(10).applyTo(l);
            return l;
        };

        heading(QStringLiteral("Avatars"));
        auto* avatars = new QHBoxLayout;
        avatars->setSpacing(14);
        for (qreal size : {24.0, 32.0, 48.0, 68.0}) {
            // Id 6 was not added as a user, so each size also shows the avatar of an unknown
            // person.
            for (qint64 id : {1, 2, 3, 4, 5, 6})
                avatars->addWidget(new PersonAvatar(id, *w.state, size));
            avatars->addSpacing(10);
        }
        avatars->addStretch();
        column->addLayout(avatars);

        heading(QStringLiteral("Gradients"));
        auto* grid = new QGridLayout;
        grid->setHorizontalSpacing(16);
        grid->setVerticalSpacing(4);
        int row = 0;
        for (const NameGradient& g : nameGradients()) {
            grid->addWidget(caption(g.effect), row, 0);
            // The two samples cover what a gradient must get right: an emoji between words in the
            // first, a combining accent and a double blank in the second.
            grid->addWidget(
                new SpanLabel(nameSpan(QStringLiteral("Ada Lovelace of \U0001F3AE Zendrel"),
                                       body(16), g.effect)),
                row, 1);
            grid->addWidget(new SpanLabel(nameSpan(QStringLiteral("e\u0301mile  \u00DFtra"),
                                                   body(16), g.effect)),
                            row, 2);
            ++row;
        }
        // Columns 0 to 2 hold the widgets; the empty column 3 takes the spare width, so the
        // samples stay close together at the left.
        grid->setColumnStretch(3, 1);
        column->addLayout(grid);

        heading(QStringLiteral("Colours and effects"));
        auto* colours = new QGridLayout;
        colours->setHorizontalSpacing(16);
        colours->setVerticalSpacing(4);
        // One counter runs through both loops and the last cell, with row i / 4 and column i % 4.
        // The 16 palette names fill rows 0 to 3, so the first effect, at 16, starts row 4.
        int i = 0;
        for (const NamedColor& c : namePalette()) {
            colours->addWidget(new SpanLabel(nameSpan(c.name, body(15), std::nullopt, c.name)),
                               i / 4, i % 4);
            ++i;
        }
        for (const QString& e : nameTextEffects()) {
            colours->addWidget(new SpanLabel(nameSpan(e, body(15), e, QStringLiteral("AQUA"))),
                               i / 4, i % 4);
            ++i;
        }
        colours->addWidget(new SpanLabel(nameSpan(QStringLiteral("BLACK + BOLD"), body(15),
                                                  QStringLiteral("BOLD"), QStringLiteral("BLACK"))),
                           i / 4, i % 4);
        column->addLayout(colours);

        heading(QStringLiteral("Staff colours and a cut name"));
        // The layout is made without a widget and filled first; it gets its owner from setLayout()
        // on the box below, which then also becomes the parent of the labels.
        auto* staff = new FlowLayout(nullptr, 14, 6);
        for (const char* role :
             {"owner", "infrastructure_operator", "head_administrator", "administrator",
              "head_moderator", "senior_moderator", "moderator", "helper", "member", "wizard"}) {
            // No name style is passed, so the staff colour shows. The list includes an unknown
            // role for the grey, and roles for which roleLabel() has only the key to show.
            staff->addWidget(new SpanLabel(
                styledNameSpan(roleLabel(role), body(14), std::nullopt, QString(role))));
        }
        auto* staffBox = new QWidget;
        staffBox->setLayout(staff);
        column->addWidget(staffBox);
        // The styles must be in the state before the labels are created, since nothing calls
        // refresh() on them afterwards.
        w.state->nameStyles.insert(
            1, style("r", "R", "GOLD", std::nullopt, QStringLiteral("RAINBOW")));
        w.state->nameStyles.insert(
            2, style("r", "R", "GOLD", QStringLiteral("BLACK"), QStringLiteral("UNDERLINE")));
        auto* cut = new QHBoxLayout;
        for (qint64 id : {1, 2}) {
            auto* name =
                new StyledName(id, QStringLiteral("A very long name that will not fit in its box"),
                               *w.state, body(16));
            // Far too narrow for the text, so both labels are cut, one under a gradient and one
            // with glow and underline.
            name->setFixedWidth(180);
            cut->addWidget(name);
        }
        cut->addStretch();
        column->addLayout(cut);

        heading(QStringLiteral("Ranks and badges"));
        auto* chips = new FlowLayout(nullptr, 8, 8);
        // Covers the owner gradient, ranks with palette colours and one, "MAUVE", that the palette
        // lacks and that shows in grey.
        for (const NameStyle& s :
             {style("owner", "Owner", "OWNER"), style("vip", "VIP", "GOLD"),
              style("mod", "Moderator", "BLUE"), style("odd", "Unknown Colour", "MAUVE"),
              style("gr", "Veteran", "DARK_GREEN")}) {
            chips->addWidget(new RankBadge(s));
        }
        // The mix is deliberate: badges with and without a colour, one with an empty glyph name,
        // and one glyph shared by two badges.
        const QList<MemberBadge> badges{
            badge("alpha_tester", "Alpha Tester", "flame"),
            badge("beta_tester", "Beta Tester", ""),
            badge("streak", "Streak", "flame", 0xFFFF7A2F),
            badge("guard", "Guardian", "shield", 0xFF4FA3FF),
            badge("champ", "Champion", "crown"),
            badge("party", "Party", "cake", 0xFFFF66FF),
            badge("voter", "Voter", "ballot", 0xFF2FBF2F),
            badge("dragon", "Dragon", "dragon", 0xFFB44DFF),
            badge("odd", "Mystery", "unicorn", 0xFF8A8A8A),
        };
        for (const MemberBadge& b : badges) chips->addWidget(new MemberBadgeChip(b));
        auto* chipBox = new QWidget;
        chipBox->setLayout(chips);
        column->addWidget(chipBox);

        auto* emblems = new QHBoxLayout;
        emblems->setSpacing(12);
        for (qreal size : {15.0, 24.0, 28.0, 48.0}) {
            // The first five badges include the empty glyph and both colour cases, so the four
            // sizes show those without filling the row with the rest.
            for (const MemberBadge& b : badges.mid(0, 5))
                emblems->addWidget(new BadgeMark(b, size));
            emblems->addSpacing(12);
        }
        emblems->addStretch();
        column->addLayout(emblems);

        // The width is fixed and the height comes from the hint, so this must follow the last
        // addLayout() or the picture would be cut at the bottom.
        sheet.resize(1000, sheet.sizeHint().height());
        sheet.show();
        // Avatars are found in the order they were added, so index 2 is person 3 at the smallest
        // size, the one with a picture. Adding an avatar ahead of it shifts the index. The reply
        // arrives through the event loop, which is why this waits instead of checking once.
        QTRY_VERIFY(sheet.findChildren<PersonAvatar*>().at(2)->avatar()->showsPicture());
        QVERIFY(QTest::qWaitForWindowExposed(&sheet));
        // save() returns false when the file cannot be written, so a bad output folder fails the
        // test instead of leaving an old picture unnoticed.
        QVERIFY(sheet.grab().save(
            test::screenFile(QStringLiteral(ZENDREL_TEST_OUT), QStringLiteral("person_views"))));
    }
};

ZENDREL_TEST_MAIN(TestPersonViews)

}  // namespace test_person_views

#include "test_person_views.moc"
