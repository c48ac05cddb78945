#pragma once

// The small views through which screens show a person: the avatar with its
// presence dot, the name in the member's colour or effect, the rank chip and
// the badge chip, with the tables behind them. They read the application
// state when built (or refreshed) and keep nothing of it.

#include "data/community_models.h"
#include "ui/kit/theme.h"

#include <QColor>
#include <QFont>
#include <QList>
#include <QPixmap>
#include <QPointF>
#include <QString>
#include <QWidget>

#include <optional>

class QPainter;

namespace zendrel {

class AppState;
class Avatar;
class BadgeEmblem;

// ---- Tables -------------------------------------------------------------------------

// The sixteen colours of name styles, as the account service names them.
struct NamedColor {
    QString name;
    QRgb color;
};
const QList<NamedColor>& namePalette();
// None for a name that is not in the palette.
std::optional<QColor> paletteColor(const QString& name);

// The effects that colour a name letter by letter, each a cycle of palette names.
struct NameGradient {
    QString effect;
    QStringList colors;
};
const QList<NameGradient>& nameGradients();
// The cycle of a gradient effect; empty for any other key.
QStringList gradientColors(const QString& effect);
// "BOLD", "ITALIC", "UNDERLINE", "BOLD_ITALIC", "STRIKETHROUGH".
const QStringList& nameTextEffects();

// The colour of a staff role; grey for a role not in the table.
QColor staffRoleColor(const QString& role);
// The staff roles in the order people lists group them, with plural labels.
struct StaffRoleGroup {
    QString role;
    QString label;
};
const QList<StaffRoleGroup>& staffRoleGroups();
// The singular label of a staff role ("Head Moderator"); a role that is no
// group ("member", an unknown key) is answered as it is. Staff chips use it.
QString roleLabel(const QString& role);
// The label of a role on the profile card's role button and in the role
// picker, a table of its own: "member" reads "Member" and "senior_moderator"
// "Head Moderator" there; an unknown key is answered as it is.
QString roleButtonLabel(const QString& role);

// Green for "active", gold for "idle", grey for anything else.
QColor presenceColor(const QString& presence);

// ---- Styled text ----------------------------------------------------------------------

struct TextShadow {
    QColor color;
    QPointF offset;
    qreal blurRadius = 0;
    bool operator==(const TextShadow&) const = default;
};

// A piece of a one-line text in its own type, colour and shadow.
struct SpanRun {
    QString text;
    QFont font;
    QColor color;
    std::optional<TextShadow> shadow;
    bool operator==(const SpanRun&) const = default;
};

// A one-line text made of runs; painted by SpanLabel or paintSpan.
struct StyledSpan {
    QList<SpanRun> runs;
    QString text() const;
    bool hasShadow() const;
    bool operator==(const StyledSpan&) const = default;
};

// A name in a name colour (a palette name, or none) and a name effect (a
// gradient or text effect key, or none). A gradient colours each character in
// turn (blank ones neither coloured nor counted) and ignores the colour;
// otherwise the base style takes the colour ("BLACK" with a white glow) and
// then the text effect. Unknown names change nothing.
StyledSpan nameSpan(const QString& text, const TextStyle& base,
                    const std::optional<QString>& effect,
                    const std::optional<QString>& color = std::nullopt);

// What a member's name looks like: a name style with a colour or an effect
// wins; else the staff role's colour; else the caller's style unchanged.
StyledSpan styledNameSpan(const QString& name, const TextStyle& style,
                          const std::optional<NameStyle>& nameStyle,
                          const std::optional<QString>& staffRole);

// The span's natural size on one line, in logical pixels.
QSizeF spanSize(const StyledSpan& span);
// The span as it fits in width: unchanged, or cut at a character boundary
// with "…" in the style of the last character kept.
StyledSpan elideSpan(const StyledSpan& span, qreal width);
// Paints the span on one line in rect (left, vertically centred), cut with an
// ellipsis when it is wider; colours, type and shadows stay.
void paintSpan(QPainter& p, const QRectF& rect, const StyledSpan& span);

// A one-line label of a styled span; it may be narrower than its text, which
// is then cut with an ellipsis.
class SpanLabel : public QWidget {
    Q_OBJECT
    Q_CLASSINFO("look", "properties")
    Q_PROPERTY(zendrel::StyledSpan span READ span)

public:
    explicit SpanLabel(const StyledSpan& span = {}, QWidget* parent = nullptr);
    void setSpan(const StyledSpan& span);
    const StyledSpan& span() const { return _span; }
    // What is drawn at the present width.
    StyledSpan shownSpan() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    // Draws the picture a paint at this size shows, so that paint only copies it:
    // a list does this while idle for labels about to scroll into view.
    void paintAhead(const QSize& size, qreal dpr) const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    StyledSpan _span;
    QSizeF _natural;
    int _pad = 0;  // room for a shadow's glow
    // What was cut to fit the last width, so painting does not lay out again.
    mutable StyledSpan _shown;
    mutable int _shownWidth = -1;
    // The line as last drawn, glow and all: shaping and blurring it again at
    // every paint cost far more than copying it.
    mutable QPixmap _picture;

    StyledSpan shownAt(int width) const;
    const QPixmap& picture(const QSize& size, qreal dpr) const;
};

// ---- Views ----------------------------------------------------------------------------

// A filled circle in the presence colour with a ring in the surface colour
// (size / 5 wide).
class PresenceDot : public QWidget {
    Q_OBJECT

public:
    PresenceDot(const QString& presence, qreal size, QWidget* parent = nullptr);
    void setPresence(const QString& presence);
    const QString& presence() const { return _presence; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString _presence;
    qreal _size;
};

// A user's Avatar with the presence dot (0.36 x size) at its lower right,
// reaching one pixel past the avatar's square. Qt clips children to their
// parent, so the view is that one pixel wider and taller than size.
class PersonAvatar : public QWidget {
    Q_OBJECT

public:
    PersonAvatar(qint64 userId, AppState& state, qreal size, QWidget* parent = nullptr);
    // Reads the user's name, picture and presence again.
    void refresh();
    // Shows another person, as a row taken over for them does.
    void setPerson(qint64 userId);

    qint64 userId() const { return _userId; }
    Avatar* avatar() const { return _avatar; }
    PresenceDot* dot() const { return _dot; }

private:
    qint64 _userId;
    AppState& _state;
    Avatar* _avatar;
    PresenceDot* _dot;
};

// A member's name on one line, in their name style or staff-role colour.
class StyledName : public SpanLabel {
    Q_OBJECT

public:
    StyledName(qint64 userId, const QString& name, AppState& state, const TextStyle& style,
               QWidget* parent = nullptr);
    // Reads the member's name style and staff role again.
    void refresh();
    void setName(const QString& name);
    // Shows another person's name, as a header kept for the next sender does.
    void setPerson(qint64 userId, const QString& name);

    qint64 userId() const { return _userId; }

private:
    qint64 _userId;
    QString _name;
    AppState& _state;
    TextStyle _style;
};

// Every person's avatar and styled name inside root read the state again: a
// part kept in place shows the presences and name styles of now.
void refreshPeople(QWidget* root);

// The owner rank: colour name "OWNER" or key "owner".
bool isOwnerRank(const NameStyle& style);
// The chip's colour: gold for the owner rank, else the palette colour of the
// rank's colour name, grey when it is not in the palette.
QColor rankColor(const NameStyle& style);
// The chip's label: the rank's label in capitals, the owner gradient for the owner rank.
StyledSpan rankSpan(const NameStyle& style);

// The chip of a member's rank.
class RankBadge : public QWidget {
    Q_OBJECT
    Q_CLASSINFO("look", "properties")
    Q_PROPERTY(zendrel::NameStyle nameStyle READ nameStyle)

public:
    explicit RankBadge(const NameStyle& nameStyle, QWidget* parent = nullptr);
    const NameStyle& nameStyle() const { return _style; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    NameStyle _style;
    StyledSpan _label;
};

// The emblem of a badge at size 16, for chips and lists.
BadgeEmblem* badgeGlyph(const MemberBadge& badge, QWidget* parent = nullptr);

// One badge as a chip: its emblem and label. Key "badge-<badge key>".
class MemberBadgeChip : public QWidget {
    Q_OBJECT

public:
    explicit MemberBadgeChip(const MemberBadge& badge, QWidget* parent = nullptr);
    const MemberBadge& badge() const { return _badge; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    MemberBadge _badge;
};

}  // namespace zendrel
