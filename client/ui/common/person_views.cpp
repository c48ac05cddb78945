/*
 * Turns a member's name, role, rank, badge and presence into painted widgets. Fixed tables give
 * the colours and effects from which nameSpan, styledNameSpan and rankSpan build a StyledSpan, a
 * row of text runs with a font, a colour and perhaps a shadow each. LaidSpan lays such a span out
 * on one line, elideSpan shortens it to a width, and it is painted directly by paintSpan or
 * through the picture a SpanLabel keeps. PersonAvatar and StyledName look up AppState only in
 * refresh(), never while painting, so a change of state shows after refresh() or refreshPeople has
 * run.
 */
#include "ui/common/person_views.h"

#include "data/text_util.h"
#include "state/app_state.h"
#include "ui/common/avatar.h"
#include "ui/common/badge_emblem.h"
#include "ui/kit/blur.h"

#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QHash>
#include <QLabel>
#include <QPainter>
#include <QTextLayout>

#include <cmath>

namespace zendrel {

namespace {

constexpr QRgb grey = 0xFF8A9A92;  // a role or rank colour that is not in its table
const QString ellipsis = QStringLiteral("\u2026");

}  // namespace

// ---- Tables ------------------------------------------------------------------------------

const QList<NamedColor>& namePalette() {
    static const QList<NamedColor> colors{
        {QStringLiteral("WHITE"), 0xFFFFFFFF},        {QStringLiteral("GRAY"), 0xFFAAAAAA},
        {QStringLiteral("GREEN"), 0xFF55FF55},        {QStringLiteral("AQUA"), 0xFF55FFFF},
        {QStringLiteral("YELLOW"), 0xFFFFFF55},       {QStringLiteral("GOLD"), 0xFFFFAA00},
        {QStringLiteral("BLUE"), 0xFF6B6BFF},         {QStringLiteral("RED"), 0xFFFF5555},
        {QStringLiteral("DARK_AQUA"), 0xFF00B8B8},    {QStringLiteral("DARK_GREEN"), 0xFF2FBF2F},
        {QStringLiteral("LIGHT_PURPLE"), 0xFFFF66FF}, {QStringLiteral("DARK_PURPLE"), 0xFFB44DFF},
        {QStringLiteral("DARK_RED"), 0xFFD63A3A},     {QStringLiteral("DARK_BLUE"), 0xFF4A5CFF},
        {QStringLiteral("DARK_GRAY"), 0xFF8A8A8A},    {QStringLiteral("BLACK"), 0xFF151515},
    };
    return colors;
}

// An exact, case-sensitive lookup in a hash filled from namePalette on the first call. A
// gradient's name is not a palette colour and gives none, as any unknown name does.
std::optional<QColor> paletteColor(const QString& name) {
    static const QHash<QString, QRgb> byName = [] {
        QHash<QString, QRgb> h;
        for (const NamedColor& c : namePalette()) h.insert(c.name, c.color);
        return h;
    }();
    const auto it = byName.constFind(name);
    if (it == byName.constEnd()) return std::nullopt;
    return QColor::fromRgba(*it);
}

// The order of the colours is the order in which nameSpan hands them out. Each one must be a name
// in namePalette, because nameSpan dereferences the lookup without checking it.
const QList<NameGradient>& nameGradients() {
    static const QList<NameGradient> gradients{
        {QStringLiteral("RAINBOW"),
         {QStringLiteral("RED"), QStringLiteral("GOLD"), QStringLiteral("YELLOW"),
          QStringLiteral("GREEN"), QStringLiteral("AQUA"), QStringLiteral("LIGHT_PURPLE")}},
        {QStringLiteral("JESTER"),
         {QStringLiteral("LIGHT_PURPLE"), QStringLiteral("GREEN"), QStringLiteral("GOLD")}},
        {QStringLiteral("COURT"), {QStringLiteral("DARK_PURPLE"), QStringLiteral("GOLD")}},
        {QStringLiteral("NOBLE"),
         {QStringLiteral("DARK_BLUE"), QStringLiteral("GOLD"), QStringLiteral("WHITE")}},
        {QStringLiteral("ROYAL"),
         {QStringLiteral("GOLD"), QStringLiteral("YELLOW"), QStringLiteral("LIGHT_PURPLE"),
          QStringLiteral("WHITE")}},
        {QStringLiteral("OWNER"),
         {QStringLiteral("DARK_PURPLE"), QStringLiteral("GOLD"), QStringLiteral("WHITE"),
          QStringLiteral("LIGHT_PURPLE"), QStringLiteral("AQUA")}},
    };
    return gradients;
}

// An empty list means that effect is no gradient; nameSpan then goes on to treat it as a text
// effect.
QStringList gradientColors(const QString& effect) {
    for (const NameGradient& g : nameGradients()) {
        if (g.effect == effect) return g.colors;
    }
    return {};
}

const QStringList& nameTextEffects() {
    // applyTextEffect has one branch for each of these strings; a new entry changes nothing on
    // screen until it gets a branch there.
    static const QStringList effects{QStringLiteral("BOLD"), QStringLiteral("ITALIC"),
                                     QStringLiteral("UNDERLINE"), QStringLiteral("BOLD_ITALIC"),
                                     QStringLiteral("STRIKETHROUGH")};
    return effects;
}

QColor staffRoleColor(const QString& role) {
    static const QHash<QString, QRgb> colors{
        {QStringLiteral("member"), 0xFF8A9A92},
        {QStringLiteral("helper"), 0xFF3DFFA0},
        {QStringLiteral("moderator"), 0xFF4FA3FF},
        {QStringLiteral("head_moderator"), 0xFFA77BFF},
        // Labelled "Head Moderator" on the profile card: it takes that colour.
        {QStringLiteral("senior_moderator"), 0xFFA77BFF},
        {QStringLiteral("administrator"), 0xFFFF9F43},
        {QStringLiteral("head_administrator"), 0xFFFF5A5A},
        {QStringLiteral("owner"), 0xFFD3B15A},
        {QStringLiteral("infrastructure_operator"), 0xFFD3B15A},
    };
    // An unknown role looks the same as a plain member, whose entry has the same grey.
    return QColor::fromRgba(colors.value(role, grey));
}

const QList<StaffRoleGroup>& staffRoleGroups() {
    static const QList<StaffRoleGroup> groups{
        {QStringLiteral("owner"), QStringLiteral("Owner")},
        {QStringLiteral("infrastructure_operator"), QStringLiteral("Infrastructure")},
        {QStringLiteral("head_administrator"), QStringLiteral("Head Administrators")},
        {QStringLiteral("administrator"), QStringLiteral("Administrators")},
        {QStringLiteral("head_moderator"), QStringLiteral("Head Moderators")},
        {QStringLiteral("moderator"), QStringLiteral("Moderators")},
        {QStringLiteral("helper"), QStringLiteral("Helpers")},
    };
    return groups;
}

// Makes the singular from the group heading by cutting a final "s": "Helpers" becomes "Helper",
// while "Owner" and "Infrastructure" stay as they are. A new heading must give a correct singular
// that way. A role without a group is answered as its own key.
QString roleLabel(const QString& role) {
    for (const StaffRoleGroup& g : staffRoleGroups()) {
        if (g.role != role) continue;
        return g.label.endsWith(QLatin1Char('s')) ? g.label.chopped(1) : g.label;
    }
    return role;
}

QString roleButtonLabel(const QString& role) {
    static const QHash<QString, QString> labels{
        {QStringLiteral("member"), QStringLiteral("Member")},
        {QStringLiteral("helper"), QStringLiteral("Helper")},
        {QStringLiteral("moderator"), QStringLiteral("Moderator")},
        {QStringLiteral("head_moderator"), QStringLiteral("Head Moderator")},
        {QStringLiteral("senior_moderator"), QStringLiteral("Head Moderator")},
        {QStringLiteral("administrator"), QStringLiteral("Administrator")},
        {QStringLiteral("head_administrator"), QStringLiteral("Head Administrator")},
        {QStringLiteral("owner"), QStringLiteral("Owner")},
        {QStringLiteral("infrastructure_operator"), QStringLiteral("Infrastructure")},
    };
    // A role that is not in the table is shown as its key rather than as nothing.
    return labels.value(role, role);
}

// Every value other than "active" and "idle", an unknown one included, gets the dim colour of
// someone offline.
QColor presenceColor(const QString& presence) {
    if (presence == QLatin1String("active")) return QColor::fromRgba(palette::accent);
    if (presence == QLatin1String("idle")) return QColor::fromRgba(palette::gold);
    return QColor::fromRgba(palette::dim);
}

// ---- Styled text ----------------------------------------------------------------------------

QString StyledSpan::text() const {
    // Joins the runs with nothing between them, so a position in this text is also a position in
    // the line LaidSpan lays out. elideSpan relies on that when it looks up characters by cursor
    // position.
    QString out;
    for (const SpanRun& r : runs) out += r.text;
    return out;
}

bool StyledSpan::hasShadow() const {
    return std::any_of(runs.begin(), runs.end(),
                       [](const SpanRun& r) { return r.shadow.has_value(); });
}

namespace {

// Changes the given font in place and leaves the rest of it alone; an effect it does not know
// leaves the font untouched.
void applyTextEffect(QFont& font, const QString& effect) {
    if (effect == QLatin1String("BOLD")) {
        font.setWeight(QFont::Bold);
    } else if (effect == QLatin1String("ITALIC")) {
        font.setItalic(true);
    } else if (effect == QLatin1String("UNDERLINE")) {
        font.setUnderline(true);
    } else if (effect == QLatin1String("BOLD_ITALIC")) {
        font.setWeight(QFont::Bold);
        font.setItalic(true);
    } else if (effect == QLatin1String("STRIKETHROUGH")) {
        font.setStrikeOut(true);
    }
}

}  // namespace

// A gradient effect wins over color, which is then ignored, and gives a run to each user-perceived
// character. With COURT (DARK_PURPLE, GOLD), "A bc" becomes A purple, the blank in the base
// colour, b gold and c purple again. Without a gradient the whole text is one run, coloured when
// color is in the palette and then changed by the text effect.
StyledSpan nameSpan(const QString& text, const TextStyle& base,
                    const std::optional<QString>& effect, const std::optional<QString>& color) {
    StyledSpan out;
    const QStringList cycle = effect ? gradientColors(*effect) : QStringList();
    if (!cycle.isEmpty()) {
        qsizetype coloured = 0;
        for (const QString& ch : graphemes(text)) {
            SpanRun run{ch, base.font, base.color, std::nullopt};
            // Blank characters keep the base style and do not advance the cycle.
            if (!isBlank(ch)) {
                run.color = *paletteColor(cycle.at(coloured % cycle.size()));
                ++coloured;
            }
            out.runs.append(run);
        }
        return out;
    }
    SpanRun run{text, base.font, base.color, std::nullopt};
    if (color) {
        if (const auto c = paletteColor(*color)) {
            run.color = *c;
            // Black would vanish on the dark surfaces: a white glow keeps it legible.
            if (*color == QLatin1String("BLACK")) {
                run.shadow = TextShadow{QColor(Qt::white), QPointF(0, 0), 1};
            }
        }
    }
    if (effect) applyTextEffect(run.font, *effect);
    out.runs.append(run);
    return out;
}

// A style with a name colour or an effect replaces the staff role's colour entirely: a moderator
// whose style holds just BOLD gets a bold name in the base colour, not in the role's. A style with
// neither, such as one that only carries a rank, lets the role's colour through.
StyledSpan styledNameSpan(const QString& name, const TextStyle& style,
                          const std::optional<NameStyle>& nameStyle,
                          const std::optional<QString>& staffRole) {
    if (nameStyle && (nameStyle->nameColor || nameStyle->nameEffect)) {
        return nameSpan(name, style, nameStyle->nameEffect, nameStyle->nameColor);
    }
    if (staffRole) {
        TextStyle staff = style;
        staff.color = staffRoleColor(*staffRole);
        return nameSpan(name, staff, std::nullopt);
    }
    return nameSpan(name, style, std::nullopt);
}

namespace {

// The span laid out on one unbounded line. With shadow set, only the runs
// with that shadow are drawn, in the shadow's colour.
struct LaidSpan {
    QTextLayout layout;
    QTextLine line;

    explicit LaidSpan(const StyledSpan& span, const std::optional<TextShadow>& shadow = {}) {
        layout.setText(span.text());
        // An empty text has no characters for the formats below to cover, so the line takes its
        // height from this font.
        if (!span.runs.isEmpty()) layout.setFont(span.runs.first().font);
        QList<QTextLayout::FormatRange> formats;
        int at = 0;
        for (const SpanRun& r : span.runs) {
            QTextCharFormat f;
            f.setFont(r.font);
            if (shadow) {
                // The other runs are made transparent, not left out: they keep their room, so the
                // glow lies exactly under the letters it belongs to.
                f.setForeground(r.shadow == shadow ? shadow->color : QColor(Qt::transparent));
            } else {
                f.setForeground(r.color);
            }
            // Ranges follow one another without gaps: runs "Ab" and "c" give start 0 length 2,
            // then start 2 length 1.
            formats.append({at, int(r.text.size()), f});
            at += int(r.text.size());
        }
        layout.setFormats(formats);
        QTextOption option;
        option.setWrapMode(QTextOption::NoWrap);
        option.setTextDirection(Qt::LeftToRight);
        layout.setTextOption(option);
        // Keeps the layout data after endLayout, since elideSpan asks for cursor positions and
        // paintLine draws only afterwards.
        layout.setCacheEnabled(true);
        layout.beginLayout();
        line = layout.createLine();
        // Far wider than a name gets, so that naturalTextWidth is the full width of the text.
        if (line.isValid()) line.setLineWidth(1e6);
        layout.endLayout();
    }

    QSizeF size() const {
        if (!line.isValid()) return {};
        return {line.naturalTextWidth(), line.height()};
    }
};

// The runs of the first n units of span.
StyledSpan prefix(const StyledSpan& span, qsizetype n) {
    // Counts UTF-16 units across runs: for "Ab" and "cd", n = 3 gives "Ab" and "c". It cuts
    // exactly at n, so the caller has to pass a position that does not split a character.
    StyledSpan out;
    for (const SpanRun& r : span.runs) {
        if (n <= 0) break;
        SpanRun piece = r;
        piece.text = r.text.left(n);
        n -= piece.text.size();
        out.runs.append(piece);
    }
    return out;
}

// The style of the character just before unit n (the first run's at 0).
SpanRun runBefore(const StyledSpan& span, qsizetype n) {
    // With runs "Ab" and "cd", n = 2 still answers the first run and n = 3 the second. Empty runs
    // are passed over because they hold no character.
    qsizetype at = 0;
    for (const SpanRun& r : span.runs) {
        at += r.text.size();
        if (at >= n && !r.text.isEmpty()) return r;
    }
    // Reached when n lies past the end or no run has text; a span without runs gives a default
    // run, so callers need not check for it.
    return span.runs.isEmpty() ? SpanRun{} : span.runs.last();
}

// The ellipsis takes the font, colour and shadow of the last character kept, so in a gradient it
// matches the letter before it. With cut at 0 it takes the first run's style and stands alone.
StyledSpan withEllipsis(const StyledSpan& span, qsizetype cut) {
    StyledSpan out = prefix(span, cut);
    SpanRun dots = runBefore(span, cut);
    dots.text = ellipsis;
    out.runs.append(dots);
    return out;
}

}  // namespace

QSizeF spanSize(const StyledSpan& span) {
    return LaidSpan(span).size();
}

// Takes a first cut from the x position where the ellipsis should begin, then shortens it a
// character at a time until the result fits. At width 100 with a 12 wide ellipsis it looks at x =
// 88. When not even the ellipsis fits, it is answered alone, so the result can be wider than
// width.
StyledSpan elideSpan(const StyledSpan& span, qreal width) {
    LaidSpan laid(span);
    // The small tolerance keeps rounding in the measured widths from cutting a text that exactly
    // fills its room.
    if (laid.size().width() <= width + 0.01) return span;
    // Only an estimate, as the ellipsis will take the style of the run it follows; the loop below
    // measures the real result.
    const qreal dotsWidth = QFontMetricsF(runBefore(span, 0).font).horizontalAdvance(ellipsis);
    int cut = laid.line.xToCursor(std::max<qreal>(0, width - dotsWidth),
                                  QTextLine::CursorBetweenCharacters);
    const QString text = span.text();
    // Only between user-perceived characters (a pair or a mark is never
    // split), and no blank left hanging before the ellipsis.
    const auto back = [&](int at) {
        // Steps back over one whole character, then over any blanks before it: in "Ann Bee" a cut
        // at 5 goes to 4 and on to 3, giving "Ann…" without a gap.
        if (at > 0) at = laid.layout.previousCursorPosition(at);
        while (at > 0 && isWhite(text.at(at - 1).unicode())) {
            at = laid.layout.previousCursorPosition(at);
        }
        return at;
    };
    // A first cut that is already between characters and not after a blank is kept, so no letter
    // is given up without need.
    if (!laid.layout.isValidCursorPosition(cut) ||
        (cut > 0 && isWhite(text.at(cut - 1).unicode()))) {
        cut = back(cut);
    }
    while (true) {
        StyledSpan shown = withEllipsis(span, cut);
        // Measured together with its ellipsis each time, because the cursor position may be the
        // boundary just past the wanted x. back() always moves a cut above 0 to a lower one, so
        // the loop ends at 0 at the latest.
        if (cut <= 0 || spanSize(shown).width() <= width + 0.01) return shown;
        cut = back(cut);
    }
}

namespace {

// Paints a span that already fits, glow first.
void paintLine(QPainter& p, const QRectF& rect, const StyledSpan& shown) {
    // Places the line at the left edge and centres it vertically: 14 high text in a 20 high rect
    // starts 3 below its top. It does not shorten anything; callers pass a span that elideSpan has
    // already fitted.
    LaidSpan laid(shown);
    const QSizeF size = laid.size();
    const QPointF at(rect.left(), rect.top() + (rect.height() - size.height()) / 2);
    p.save();
    p.setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing);
    // Collects each distinct shadow once, so runs that share one are blurred together in a single
    // pass instead of one pass per run.
    QList<TextShadow> shadows;
    for (const SpanRun& r : shown.runs) {
        if (r.shadow && !shadows.contains(*r.shadow)) shadows.append(*r.shadow);
    }
    for (const TextShadow& s : shadows) {
        LaidSpan glow(shown, s);
        paintBlurred(p, QRectF(at, size), sigmaForBlurRadius(s.blurRadius), s.offset,
                     [&](QPainter& lp) { glow.layout.draw(&lp, at); });
    }
    laid.layout.draw(&p, at);
    p.restore();
}

}  // namespace

// Lays out and shortens the span on every call; SpanLabel keeps both results instead, for names
// that are repainted often.
void paintSpan(QPainter& p, const QRectF& rect, const StyledSpan& span) {
    paintLine(p, rect, elideSpan(span, rect.width()));
}

SpanLabel::SpanLabel(const StyledSpan& span, QWidget* parent) : QWidget(parent) {
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    setSpan(span);
}

// The check on _natural keeps a label that was never measured from being taken as unchanged when
// it is given an empty span.
void SpanLabel::setSpan(const StyledSpan& span) {
    // Lists refresh every row in view on each change; a row whose text stayed
    // keeps its layout and its picture.
    if (_natural.isValid() && span == _span) return;
    _span = span;
    _natural = spanSize(span);
    // The room a glow needs at the sides: a Gaussian blur has all but faded three sigmas out, and
    // a sideways offset pushes it further. The largest reach of all runs is rounded up and kept
    // free on both sides.
    qreal reach = 0;
    for (const SpanRun& r : span.runs) {
        if (!r.shadow) continue;
        reach = std::max(
            reach, sigmaForBlurRadius(r.shadow->blurRadius) * 3 + std::abs(r.shadow->offset.x()));
    }
    _pad = int(std::ceil(reach));
    // The caches below compare only sizes, never the text, so both must be dropped here or the old
    // name would stay on screen.
    _shownWidth = -1;
    _picture = QPixmap();
    setAccessibleName(span.text());
    // sizeHint depends on the new text and its padding, so the layout around the label has to ask
    // for it again.
    updateGeometry();
    update();
}

StyledSpan SpanLabel::shownSpan() const {
    return shownAt(width());
}

// Keeps the result for the last width only. The room is what the padding leaves: width 120 with a
// padding of 4 gives 112.
StyledSpan SpanLabel::shownAt(int width) const {
    const int room = width - 2 * _pad;
    if (room != _shownWidth) {
        _shown = elideSpan(_span, room);
        _shownWidth = room;
    }
    return _shown;
}

// Repaints the picture only when its size in device pixels or the pixel ratio has changed; 100 by
// 20 at a ratio of 1.5 is a 150 by 30 pixmap. The reference is to the label's own pixmap, which
// the next setSpan or another size replaces.
const QPixmap& SpanLabel::picture(const QSize& size, qreal dpr) const {
    const QSize pixels = (QSizeF(size) * dpr).toSize();
    if (_picture.isNull() || _picture.size() != pixels || _picture.devicePixelRatio() != dpr) {
        _picture = QPixmap(pixels);
        // Set before painting starts, so that the painter works in the label's logical coordinates
        // and the text comes out sharp at that ratio.
        _picture.setDevicePixelRatio(dpr);
        _picture.fill(Qt::transparent);
        QPainter p(&_picture);
        paintLine(p, QRectF(QPointF(0, 0), QSizeF(size)).adjusted(_pad, 0, -_pad, 0),
                  shownAt(size.width()));
    }
    return _picture;
}

// Fills the cache before the label is shown; a later paintEvent with the same size and ratio then
// only copies the picture. An empty size is skipped, as there would be no pixmap to paint on.
void SpanLabel::paintAhead(const QSize& size, qreal dpr) const {
    if (!size.isEmpty()) picture(size, dpr);
}

// Rounds up, so a label given its hint shows the whole text: 57.3 wide with a padding of 4 becomes
// 58 + 8 = 66.
QSize SpanLabel::sizeHint() const {
    return QSize(int(std::ceil(_natural.width())) + 2 * _pad, int(std::ceil(_natural.height())));
}

// A layout may squeeze the label down to its ellipsis and padding, but a text shorter than that
// never asks for more than its own width. The height is not squeezed.
QSize SpanLabel::minimumSizeHint() const {
    const qreal dots = QFontMetricsF(runBefore(_span, 0).font).horizontalAdvance(ellipsis);
    const QSize full = sizeHint();
    return QSize(std::min(full.width(), int(std::ceil(dots)) + 2 * _pad), full.height());
}

void SpanLabel::paintEvent(QPaintEvent*) {
    if (size().isEmpty()) return;
    QPainter(this).drawPixmap(QPointF(0, 0), picture(size(), devicePixelRatioF()));
}

// ---- Views ------------------------------------------------------------------------------

PresenceDot::PresenceDot(const QString& presence, qreal size, QWidget* parent)
    : QWidget(parent), _presence(presence), _size(size) {
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setFixedSize(sizeHint());
}

void PresenceDot::setPresence(const QString& presence) {
    if (presence == _presence) return;
    _presence = presence;
    update();
}

QSize PresenceDot::sizeHint() const {
    return QSize(qCeil(_size), qCeil(_size));
}

void PresenceDot::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    // Against the lower right of the box, which is whole pixels.
    const qreal box = qCeil(_size);
    const QRectF dot(box - _size, box - _size, _size, _size);
    const qreal ring = _size / 5;
    // A disc in the surface colour with a smaller one on top leaves a ring that sets the dot off
    // from the avatar. A dot of 12.96 has a ring of about 2.59 and a coloured disc of about 7.78.
    p.setBrush(QColor::fromRgba(palette::surface));
    p.drawEllipse(dot);
    p.setBrush(presenceColor(_presence));
    p.drawEllipse(dot.adjusted(ring, ring, -ring, -ring));
}

// Starts both children with placeholders that refresh() then fills. For size 36 the view is 37
// square and the dot, 0.36 of the size and rounded up to a 13 pixel box, sits at 24, 24. The dot
// is created after the avatar, so it is stacked above it.
PersonAvatar::PersonAvatar(qint64 userId, AppState& state, qreal size, QWidget* parent)
    : QWidget(parent), _userId(userId), _state(state) {
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    const int outer = qCeil(size + 1);
    setFixedSize(outer, outer);
    _avatar = new Avatar(QStringLiteral("?"), std::nullopt, state, size, this);
    _avatar->move(0, 0);
    _dot = new PresenceDot(QStringLiteral("offline"), 0.36 * size, this);
    // The dot's box ends where the view does: one pixel past the avatar's square.
    _dot->move(outer - _dot->width(), outer - _dot->height());
    refresh();
}

// Starts again from "?" without a picture each time, so a person who is no longer in the snapshot,
// or a state without one, does not keep the earlier name and picture. Presence is looked up apart
// from the snapshot.
void PersonAvatar::refresh() {
    QString name = QStringLiteral("?");
    std::optional<QString> url;
    if (_state.snapshot) {
        const auto it = _state.snapshot->users.constFind(_userId);
        if (it != _state.snapshot->users.constEnd()) {
            name = it->fullName;
            url = it->avatarUrl;
        }
    }
    _avatar->setPerson(name, url);
    _dot->setPresence(_state.presenceOf(_userId));
}

void PersonAvatar::setPerson(qint64 userId) {
    _userId = userId;
    refresh();
}

// The base starts with an empty span because the name and style are set only after it is built;
// refresh() then puts in the real text.
StyledName::StyledName(qint64 userId, const QString& name, AppState& state, const TextStyle& style,
                       QWidget* parent)
    : SpanLabel({}, parent), _userId(userId), _name(name), _state(state), _style(style) {
    refresh();
}

// Reaches widgets at any depth below root, but not root itself. Names that did not change cost
// little, as setSpan returns early for an equal span.
void refreshPeople(QWidget* root) {
    if (!root) return;
    for (PersonAvatar* avatar : root->findChildren<PersonAvatar*>()) avatar->refresh();
    for (StyledName* name : root->findChildren<StyledName*>()) name->refresh();
}

// Passes on both the style and the staff role, absent ones as none, and leaves it to
// styledNameSpan to choose between them.
void StyledName::refresh() {
    const auto style = _state.nameStyles.constFind(_userId);
    const auto role = _state.staffRoles.constFind(_userId);
    setSpan(styledNameSpan(
        _name, _style,
        style == _state.nameStyles.constEnd() ? std::nullopt : std::optional<NameStyle>(*style),
        role == _state.staffRoles.constEnd() ? std::nullopt : std::optional<QString>(*role)));
}

void StyledName::setName(const QString& name) {
    if (name == _name) return;
    _name = name;
    refresh();
}

// Takes id and name together, so the label is never laid out for the new person with the old name.
void StyledName::setPerson(qint64 userId, const QString& name) {
    if (userId == _userId && name == _name) return;
    _userId = userId;
    _name = name;
    refresh();
}

// Either field is enough, and the spelling differs: the colour in capitals, the key in small
// letters.
bool isOwnerRank(const NameStyle& style) {
    return style.rankColor == QLatin1String("OWNER") || style.rankKey == QLatin1String("owner");
}

// The owner is tested first because OWNER is a gradient and not in the palette; the lookup alone
// would end in grey.
QColor rankColor(const NameStyle& style) {
    if (isOwnerRank(style)) return QColor::fromRgba(palette::gold);
    return paletteColor(style.rankColor).value_or(QColor::fromRgba(grey));
}

// For an owner the gradient recolours every character that is not blank, so the gold from
// rankColor shows only in the badge's fill and border.
StyledSpan rankSpan(const NameStyle& style) {
    QFont font = faceFont(outfitFamilies, 9.5, QFont::Bold);
    font.setLetterSpacing(QFont::AbsoluteSpacing, 0.8);
    const TextStyle label{font, rankColor(style)};
    const QString text = style.rankLabel.toUpper();
    if (isOwnerRank(style)) return nameSpan(text, label, QStringLiteral("OWNER"));
    return nameSpan(text, label, std::nullopt);
}

namespace {
// sizeHint adds this padding and paintEvent takes it off again; if the two differed, the label
// would be shortened or sit off centre.
constexpr int rankPadX = 6;
constexpr int rankPadY = 2;
}  // namespace

RankBadge::RankBadge(const NameStyle& nameStyle, QWidget* parent)
    : QWidget(parent), _style(nameStyle), _label(rankSpan(nameStyle)) {
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setAccessibleName(_label.text());
}

// Rounded up before the padding is added, so the label fits uncut: a text of 30.4 by 12.2 gives 31
// + 12 = 43 by 13 + 4 = 17.
QSize RankBadge::sizeHint() const {
    const QSizeF text = spanSize(_label);
    return QSize(int(std::ceil(text.width())) + 2 * rankPadX,
                 int(std::ceil(text.height())) + 2 * rankPadY);
}

void RankBadge::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor color = rankColor(_style);
    p.setBrush(withAlpha(color, 0.12));
    p.setPen(QPen(withAlpha(color, 0.45), 1));
    // Half a pixel in on each side, so the one pixel border falls on whole pixels and stays inside
    // the widget.
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 4, 4);
    paintSpan(p, QRectF(rect()).adjusted(rankPadX, rankPadY, -rankPadX, -rankPadY), _label);
}

BadgeEmblem* badgeGlyph(const MemberBadge& badge, QWidget* parent) {
    return new BadgeEmblem(badge, 16, parent);
}

MemberBadgeChip::MemberBadgeChip(const MemberBadge& badge, QWidget* parent)
    : QWidget(parent), _badge(badge) {
    // The badge's key becomes part of the object name, by which the chip can be found among its
    // parent's children.
    setObjectName(QStringLiteral("badge-") + badge.key);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(6, 3, 8, 3);
    row->setSpacing(5);
    row->addWidget(badgeGlyph(badge, this));
    auto* label = new QLabel(badge.label, this);
    // Shows the label as it is written; QLabel would otherwise detect markup in it and render it.
    label->setTextFormat(Qt::PlainText);
    TextStyle{faceFont(outfitFamilies, 11.5), withAlpha(QColor::fromRgba(palette::text), 0.85)}
        .applyTo(label);
    row->addWidget(label);
}

// Paints only the chip's ground and border. Qt paints a parent before its children, so the emblem
// and the label land on top.
void MemberBadgeChip::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setBrush(QColor::fromRgba(palette::bar));
    p.setPen(QPen(QColor::fromRgba(palette::divider), 1));
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
}

}  // namespace zendrel
