/*
 * Builds the moderation sheets and sends the requests behind them. A show function makes a sheet
 * and waits for its answer through doneFlag; the sheet's confirm or run reads the fields and gives
 * work() a coroutine that sends the request and ends in a SheetDone with the toast. Timeouts,
 * kicks and bans go through _act, which also refreshes the standing, while the sheets that lift
 * something call revokeAction and refresh afterwards themselves. The role picker differs: its
 * sheet only answers with a role, and the request starts after that. The choice tables near the
 * end feed both the controls and the wording of the toasts.
 */
#include "ui/moderation/mod_actions.h"

#include "data/errors.h"
#include "data/models.h"
#include "data/moderation_models.h"
#include "ui/common/mod_sheets.h"
#include "ui/kit/answer.h"
#include "ui/kit/flow_layout.h"
#include "ui/kit/frame.h"
#include "ui/kit/icon.h"
#include "ui/kit/load.h"
#include "ui/kit/overlay_route.h"
#include "ui/kit/theme.h"
#include "ui/kit/toast_host.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QHBoxLayout>
#include <QJsonArray>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QUrl>
#include <QVBoxLayout>

namespace zendrel {

namespace {

const QString actionsPath = QStringLiteral("/api/mod/actions");
const QString rolesPath = QStringLiteral("/api/mod/roles");
// A kick from the server with this slug counts as a kick from the whole network, see _fromNetwork.
const QString modNetworkSlug = QStringLiteral("zendrel-gaming-network");
// The longest timeout that needs no extra permission, in milliseconds.
constexpr qint64 hourMs = 3600000;
// Used both for a role that modRoleTable doesn't know and for a row there without a colour.
constexpr QRgb roleFallback = 0xFF8A9A92;

// Finds the label by exact value, so the value has to come from the same list: 300000 in
// timeoutChoices gives "5 mins", while a number between two entries gives an empty string and
// leaves a gap in the toast.
QString labelFor(const QList<DurationChoice>& choices, qint64 value) {
    for (const DurationChoice& c : choices) {
        if (c.ms == value) return c.label;
    }
    return {};
}

// Keeps three outcomes apart: no value when the sheet ended without an answer, false when it was
// closed with false (as Cancel does), and true or false as the sheet answered otherwise.
QCoro::Task<std::optional<bool>> doneFlag(QWidget* context, QWidget* sheet) {
    const QVariant value = co_await openSheet(context, sheet);
    // Has to come before toBool, which turns an invalid QVariant into false and would make a sheet
    // without an answer look like a cancelled one.
    if (!value.isValid()) co_return std::nullopt;
    co_return value.toBool();
}

// The "Cancel" every action sheet has: it stays usable while the sheet works.
void addCancel(ModSheet* sheet) {
    auto* cancel = sheetButton(QStringLiteral("mod-cancel"), QStringLiteral("Cancel"), "text");
    // The sheet is the context of the connection, so the lambda that holds its pointer can't run
    // after the sheet is destroyed.
    QObject::connect(cancel, &QPushButton::clicked, sheet, [sheet] { closeSheet(sheet, false); });
    sheet->addAction(cancel);
}

// A labelled drop-down of choices whose values are numbers; answers 0 while it shows none.
class ChoiceBox : public QWidget {
public:
    ChoiceBox(const QString& key, const QString& label, const QList<DurationChoice>& choices,
              QWidget* parent = nullptr)
        : QWidget(parent) {
        auto* box = new QVBoxLayout(this);
        box->setContentsMargins(0, 0, 0, 0);
        box->setSpacing(6);
        auto* caption = new QLabel(label, this);
        TextStyle{faceFont(outfitFamilies, 12.5), rgba(palette::muted)}.applyTo(caption);
        box->addWidget(caption);
        combo = new QComboBox(this);
        combo->setObjectName(key);
        combo->setAccessibleName(label);
        // A combo box selects its first item as soon as it has one, so the first entry of choices
        // is the default: "Permanent" for the ban length and "Don't Delete Any" for the history.
        for (const DurationChoice& c : choices) combo->addItem(c.label, QVariant::fromValue(c.ms));
        box->addWidget(combo);
    }
    // The index is -1 while nothing is selected. The 0 answered then is also a real value in both
    // ban lists, so callers can't tell the two apart.
    qint64 value() const {
        return combo->currentIndex() < 0 ? 0 : combo->currentData().toLongLong();
    }
    QComboBox* combo;
};

// ---- Timeout -----------------------------------------------------------------------------

class _TimeoutSheet : public ModSheet {
public:
    // Each chip stands for one entry of timeoutChoices, and clicking it stores that entry's
    // milliseconds in _duration, which confirm sends.
    _TimeoutSheet(AppState& state, qint64 userId, QString name)
        : ModSheet(QStringLiteral("Timeout ") + name),
          _state(state),
          _userId(userId),
          _name(std::move(name)) {
        setObjectName(QStringLiteral("timeout-sheet"));
        addBody(sheetText(QStringLiteral(
                    "A member in timeout can still read every channel but can't post in any, on "
                    "the network's game servers or in chat, until it ends. Direct messages still "
                    "work.")),
                12);
        addBody(sheetCaption(QStringLiteral("DURATION")), 16);
        auto* chips = new QWidget;
        auto* flow = new FlowLayout(chips, 8, 8);
        flow->setContentsMargins(0, 0, 0, 0);
        auto* group = new QButtonGroup(chips);
        // Exclusive, so that checking one chip unchecks the one before and the chips agree with
        // the single value in _duration.
        group->setExclusive(true);
        const bool mayGoLong = state.can(QStringLiteral("action.mute_long"));
        for (const DurationChoice& c : timeoutChoices()) {
            QPushButton* chip =
                choiceChip(QStringLiteral("timeout-") + QString::number(c.ms), c.label, chips);
            // _duration already has its default here, since members are initialised before the
            // constructor's body runs, so "5 mins" starts out checked.
            chip->setChecked(c.ms == _duration);
            // The comparison is strict: "1 hour" (3600000) stays open to everyone who sees the
            // sheet, while "1 day" and "1 week" need action.mute_long. They are greyed out with a
            // reason rather than left out.
            if (c.ms > hourMs && !mayGoLong) {
                chip->setEnabled(false);
                chip->setToolTip(QStringLiteral("Your role can time out for up to an hour."));
            }
            group->addButton(chip);
            flow->addWidget(chip);
            const qint64 value = c.ms;
            // A disabled button emits no clicked signal, so a length greyed out above never gets
            // into _duration.
            connect(chip, &QPushButton::clicked, this, [this, value] { _duration = value; });
        }
        addBody(chips, 8);
        _reason = reasonField();
        addBody(_reason, 10);
        addCancel(this);
        addAction(dangerButton(QStringLiteral("Timeout"), [this] { confirm(); }));
    }

private:
    AppState& _state;
    qint64 _userId;
    QString _name;
    // In milliseconds. It has to match an entry of timeoutChoices, or no chip would start checked
    // and the toast would have no label for it.
    qint64 _duration = 300000;
    TextArea* _reason;

    // Reads the fields and words the toast before work() is called, so the coroutine carries its
    // own copies and doesn't reach back into the sheet.
    void confirm() {
        QJsonObject request{{"zulip_user_id", _userId},
                            {"action", QStringLiteral("MUTE")},
                            {"duration_ms", _duration}};
        putText(request, QStringLiteral("reason"), _reason->text());
        // With _duration at 3600000 the toast ends in "was timed out for 1 hour."
        const QString toast = _name + QStringLiteral(" was timed out for ") +
                              labelFor(timeoutChoices(), _duration) + QLatin1Char('.');
        AppState* state = &_state;
        work([state, request, toast]() -> QCoro::Task<SheetDone> {
            // If this throws, the line below isn't reached and no success is reported.
            co_await _act(*state, request);
            co_return SheetDone{toast, true};
        });
    }
};

// ---- Remove timeout ------------------------------------------------------------------------

class _RemoveTimeoutSheet : public ModSheet {
public:
    // The sheet knows only the member, not which sanctions are running; run looks those up once
    // the button is pressed.
    _RemoveTimeoutSheet(AppState& state, qint64 userId, QString name)
        : ModSheet(QStringLiteral("Remove Timeout for ") + name),
          _state(state),
          _userId(userId),
          _name(std::move(name)) {
        setObjectName(QStringLiteral("remove-timeout-sheet"));
        addBody(
            sheetText(_name + QStringLiteral(" will be able to post again straight away. The "
                                             "timeout stays on their record, marked as lifted.")),
            12);
        addCancel(this);
        BusyButton* confirm =
            filledBusyButton(QStringLiteral("mod-confirm"), QStringLiteral("Remove Timeout"));
        // A click that comes while the button is busy is dropped, so the lookup and the revokes
        // aren't started twice.
        connect(confirm, &QPushButton::clicked, this, [this, confirm] {
            if (!confirm->busy()) run();
        });
        addAction(confirm);
    }

private:
    AppState& _state;
    qint64 _userId;
    QString _name;

    // Reads the member's record, collects the ids of the timeouts still running, revokes them in
    // turn and refreshes the standing once at the end. A member may have several running at once,
    // and lifting just one would leave the others in force.
    void run() {
        QPointer<AppState> state(&_state);
        const qint64 userId = _userId;
        const QString name = _name;
        work([state, userId, name]() -> QCoro::Task<SheetDone> {
            const QByteArray get("GET");
            const QString path =
                QStringLiteral("/api/mod/users/") + idSegment(QString::number(userId));
            const QJsonObject record = co_await state->biCall(get, path);
            QStringList running;
            for (const ModSanction& entry : ModRecord::fromJson(record).active) {
                // The active list can hold other kinds of sanction, such as bans, which must stay
                // as they are.
                if (entry.action != QLatin1StringView("MUTE")) continue;
                if (entry.revoked) continue;
                running.append(entry.id.text);
            }
            // One after another; the first failure stops the rest.
            const QString reason = QStringLiteral("Timeout removed");
            for (const QString& id : std::as_const(running)) {
                // The QPointer turns null when the state is destroyed, which can happen during any
                // of the awaits. It is tested again before each revoke because revokeAction takes
                // a reference, which can't be null.
                if (!state) throw StateError(QStringLiteral("Signed out."));
                co_await revokeAction(*state, id, reason);
            }
            // Comes before the test for an empty list, so the standing is reread even when the
            // record showed nothing to lift and the sheet is about to report that.
            if (state) co_await state->refreshStanding();
            if (running.isEmpty()) {
                // Nothing was lifted, so this is no success to report.
                throw StateError(name + QStringLiteral(" has no active timeout."));
            }
            co_return SheetDone{name + QStringLiteral("'s timeout was removed."), true};
        });
    }
};

// ---- Kick ----------------------------------------------------------------------------------

class _KickSheet : public ModSheet {
public:
    // The place is fixed when the sheet is made and decides the title, the warning, the button and
    // the request together, so what the moderator reads matches what is sent.
    _KickSheet(AppState& state, qint64 userId, QString name, std::optional<KickPlace> place)
        : ModSheet(titleFor(name, place)),
          _state(state),
          _userId(userId),
          _name(std::move(name)),
          _place(std::move(place)) {
        setObjectName(QStringLiteral("kick-sheet"));
        // _place may be empty here, when the kick is from the whole network, so its name can't be
        // read without this test.
        const QString where = _place ? _place->name : QStringLiteral("the network");
        const QString text =
            _fromNetwork(_place)
                ? QStringLiteral("Are you sure you want to kick ") + _name +
                      QStringLiteral(
                          " from the network? It resets their account: they're signed out, taken "
                          "out of chat, voice and every game server, and their linked games, "
                          "roles and badges are cleared. Their moderation record stays, and an "
                          "admin can let them back in.")
                : QStringLiteral("Are you sure you want to kick ") + _name +
                      QStringLiteral("? They're removed from ") + where +
                      QStringLiteral(
                          "'s channels and disconnected from the game servers, and can come back "
                          "by opening it again.");
        addBody(sheetText(text), 12);
        _reason = reasonField();
        addBody(_reason, 10);
        addCancel(this);
        // The button itself says when the kick resets the whole account.
        addAction(dangerButton(
            _fromNetwork(_place) ? QStringLiteral("Kick from network") : QStringLiteral("Kick"),
            [this] { confirm(); }));
    }

    // Static because it runs to make the base class's argument, before any member of the sheet
    // exists; that is why it takes the name and the place as parameters.
    static QString titleFor(const QString& name, const std::optional<KickPlace>& place) {
        if (_fromNetwork(place))
            return QStringLiteral("Kick '") + name + QStringLiteral("' from the network");
        // place holds a value here, as _fromNetwork is true for an empty one and has already
        // returned.
        return QStringLiteral("Kick '") + name + QStringLiteral("' from ") + place->name;
    }

private:
    AppState& _state;
    qint64 _userId;
    QString _name;
    std::optional<KickPlace> _place;
    TextArea* _reason;

    void confirm() {
        QJsonObject request{{"zulip_user_id", _userId}, {"action", QStringLiteral("KICK")}};
        putText(request, QStringLiteral("reason"), _reason->text());
        // Without a place the field is left out altogether. The network's own server does have a
        // place, so its slug is sent, even though the sheet words that as a kick from the network.
        if (_place) request.insert(QStringLiteral("app_server"), _place->slug);
        AppState* state = &_state;
        const QString name = _name;
        work([state, request, name]() -> QCoro::Task<SheetDone> {
            const QJsonObject answer = co_await _act(*state, request);
            const ModActed acted = ModActed::fromJson(answer);
            // A chat error in the answer takes the place of the success message, yet the sheet
            // ends with the same true as a plain kick, because the request itself was answered. It
            // is tested first, so it also wins over the network wording below.
            if (!acted.chatError.isEmpty()) co_return SheetDone{acted.chatError, true};
            // Follows what the server says it did, not what the sheet assumed when it was opened.
            if (acted.removedFromNetwork)
                co_return SheetDone{name + QStringLiteral(" was kicked from the network."), true};
            co_return SheetDone{name + QStringLiteral(" was kicked."), true};
        });
    }
};

// ---- Ban -----------------------------------------------------------------------------------

class _BanSheet : public ModSheet {
public:
    // Offers two drop-downs with different units: the history to delete is counted in seconds, the
    // length of the ban in milliseconds.
    _BanSheet(AppState& state, qint64 userId, QString name)
        : ModSheet(QStringLiteral("Ban '") + name + QStringLiteral("'?")),
          _state(state),
          _userId(userId),
          _name(std::move(name)) {
        setObjectName(QStringLiteral("ban-sheet"));
        addBody(sheetText(QStringLiteral("Are you sure you want to ban ") + _name +
                          QStringLiteral(
                              "? They're removed from every channel and banned from the game "
                              "servers, and can't come back unless the ban runs out, is lifted, or "
                              "is overturned on appeal. They can still sign in to the website to "
                              "appeal.")),
                12);
        _history = new ChoiceBox(QStringLiteral("ban-delete"),
                                 QStringLiteral("Delete message history"), banHistoryChoices());
        addBody(_history, 14);
        _length = new ChoiceBox(QStringLiteral("ban-length"), QStringLiteral("Ban length"),
                                banLengthChoices());
        addBody(_length, 12);
        _reason = reasonField();
        addBody(_reason, 10);
        addCancel(this);
        addAction(dangerButton(QStringLiteral("Ban"), [this] { confirm(); }));
    }

private:
    AppState& _state;
    qint64 _userId;
    QString _name;
    ChoiceBox* _history;
    ChoiceBox* _length;
    TextArea* _reason;

    void confirm() {
        const qint64 length = _length->value();
        const qint64 history = _history->value();
        QJsonObject request{{"zulip_user_id", _userId}, {"action", QStringLiteral("NETWORK_BAN")}};
        putText(request, QStringLiteral("reason"), _reason->text());
        // 0 is the value of "Permanent", and it is sent as a flag of its own rather than as a
        // duration of 0. So a request has either permanent or duration_ms: "7 days" sends
        // duration_ms 604800000 and no flag.
        if (length == 0) {
            request.insert(QStringLiteral("permanent"), true);
        } else {
            request.insert(QStringLiteral("duration_ms"), length);
        }
        // "Don't Delete Any" has the value 0 and leaves the field out; "Previous Hour" sends 3600.
        if (history > 0) request.insert(QStringLiteral("delete_message_seconds"), history);
        // A permanent ban gets the short sentence, since labelFor would give "was banned for
        // Permanent."
        const QString toast = length == 0
                                  ? _name + QStringLiteral(" was banned.")
                                  : _name + QStringLiteral(" was banned for ") +
                                        labelFor(banLengthChoices(), length) + QLatin1Char('.');
        AppState* state = &_state;
        work([state, request, toast]() -> QCoro::Task<SheetDone> {
            co_await _act(*state, request);
            co_return SheetDone{toast, true};
        });
    }
};

// ---- Revoke ban ----------------------------------------------------------------------------

class _RevokeBanSheet : public ModSheet {
public:
    // Shows an existing ban, and offers to revoke it only to a viewer with that permission. The
    // reason and the description are for display; the request is made from actionId alone.
    _RevokeBanSheet(AppState& state, qint64 actionId, QString name,
                    const std::optional<QString>& reason, const QString& description)
        : ModSheet(QLatin1Char('\'') + name + QLatin1Char('\'')),
          _state(state),
          _actionId(actionId),
          _name(std::move(name)) {
        setObjectName(QStringLiteral("revoke-ban-sheet"));
        addBody(sheetCaption(QStringLiteral("BAN REASON")), 12);
        // An absent reason and an empty one read the same to the moderator, so both show the stock
        // sentence.
        const bool given = reason && !reason->isEmpty();
        QLabel* why = sheetText(given ? *reason : QStringLiteral("No reason given."));
        why->setObjectName(QStringLiteral("revoke-reason"));
        addBody(why, 6);
        QLabel* banned = sheetText(QStringLiteral("Banned ") + description + QLatin1Char('.'),
                                   nullptr, palette::dim);
        banned->setObjectName(QStringLiteral("revoke-banned"));
        addBody(banned, 10);

        // Without the permission the sheet is read-only and has just the Done button.
        if (state.can(QStringLiteral("action.revoke"))) {
            auto* revoke = new BusyButton(QStringLiteral("Revoke Ban"));
            revoke->setObjectName(QStringLiteral("revoke-ban"));
            revoke->setProperty("kind", QStringLiteral("text"));
            revoke->setStyleSheet(
                QStringLiteral("QPushButton { color: %1; }").arg(rgba(palette::red).name()));
            connect(revoke, &QPushButton::clicked, this, [this, revoke] {
                if (!revoke->busy()) run();
            });
            addAction(revoke);
            addActionStretch();
        }
        auto* done = sheetButton(QStringLiteral("revoke-done"), QStringLiteral("Done"), "filled");
        // Answers false, as Cancel does elsewhere, so the caller can tell that nothing was revoked
        // from here.
        connect(done, &QPushButton::clicked, this, [this] { closeSheet(this, false); });
        addAction(done);
    }

private:
    AppState& _state;
    qint64 _actionId;
    QString _name;

    // Needs no lookup of the record, unlike lifting a timeout, because the ban's action id was
    // given to the sheet.
    void run() {
        QPointer<AppState> state(&_state);
        const QString id = QString::number(_actionId);
        const QString toast = _name + QStringLiteral("'s ban was revoked.");
        work([state, id, toast]() -> QCoro::Task<SheetDone> {
            const QString reason = QStringLiteral("Ban revoked from Server Settings");
            co_await revokeAction(*state, id, reason);
            // The state may be gone after the await above. The ban is revoked by then, so the
            // sheet still ends as done and only the refresh is skipped.
            if (state) co_await state->refreshStanding();
            co_return SheetDone{toast, true};
        });
    }
};

// ---- Role picker ---------------------------------------------------------------------------

QPixmap roleDot(const QColor& colour, qreal dpr) {
    // Sized in device pixels: at a ratio of 2 this is 24 by 24. The ratio set on the next line,
    // before painting begins, lets the code below keep drawing in a 12 by 12 space.
    QPixmap dot(QSize(12, 12) * dpr);
    dot.setDevicePixelRatio(dpr);
    // A new pixmap has undefined contents, so without this the corners around the dot could show
    // garbage.
    dot.fill(Qt::transparent);
    QPainter p(&dot);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(colour);
    // One pixel is left free on each side so that the smoothed edge isn't cut off.
    p.drawEllipse(QRectF(1, 1, 10, 10));
    return dot;
}

// parent can't be null, as its pixel ratio decides how finely the dot is drawn.
QPushButton* roleRow(const QString& role, bool current, QWidget* parent) {
    auto* row = new QPushButton(modRoleLabel(role), parent);
    row->setObjectName(QStringLiteral("role-") + role);
    row->setCursor(Qt::PointingHandCursor);
    row->setIcon(QIcon(roleDot(modRoleColor(role), parent->devicePixelRatioF())));
    row->setIconSize(QSize(12, 12));
    row->setProperty("current", current);
    row->setStyleSheet(
        QStringLiteral(
            "QPushButton { text-align: left; border: none; border-radius: 0; padding: 12px 20px;"
            " background: transparent; color: %1; font-weight: normal; }"
            "QPushButton:hover, QPushButton:focus { background: rgba(61, 255, 160, 20); }")
            .arg(rgba(palette::text).name()));
    if (current) {
        // The button draws its own text and icon on the left; this layout inside it only pushes
        // the tick to the right edge, with the same 20 pixels of room as the style's padding.
        auto* box = new QHBoxLayout(row);
        box->setContentsMargins(0, 0, 20, 0);
        box->addStretch();
        auto* tick = new Icon(QStringLiteral("check"), 20, rgba(palette::accent), row);
        tick->setObjectName(QStringLiteral("role-current"));
        box->addWidget(tick);
    }
    return row;
}

}  // namespace

// ---- Roles ----------------------------------------------------------------------------

const QList<ModRoleInfo>& modRoleTable() {
    // The order matters: pickableRoles takes the first seven rows by position as the ladder,
    // lowest rank first, so a new step has to go in its place there and that function's start
    // index has to change with it. The last two rows are found only by key, for a label and a
    // colour, and are never offered. Being static, the table is built once and references to it
    // stay valid.
    static const QList<ModRoleInfo> table{
        {QStringLiteral("member"), 0, QStringLiteral("Member"), 0xFF8A9A92},
        {QStringLiteral("helper"), 1, QStringLiteral("Helper"), 0xFF3DFFA0},
        {QStringLiteral("moderator"), 2, QStringLiteral("Moderator"), 0xFF4FA3FF},
        {QStringLiteral("head_moderator"), 3, QStringLiteral("Head Moderator"), 0xFFA77BFF},
        {QStringLiteral("administrator"), 4, QStringLiteral("Administrator"), 0xFFFF9F43},
        {QStringLiteral("head_administrator"), 5, QStringLiteral("Head Administrator"), 0xFFFF5A5A},
        {QStringLiteral("owner"), 6, QStringLiteral("Owner"), 0xFFD3B15A},
        {QStringLiteral("senior_moderator"), 0, QStringLiteral("Head Moderator"), std::nullopt},
        {QStringLiteral("infrastructure_operator"), 99, QStringLiteral("Infrastructure"),
         0xFFD3B15A},
    };
    return table;
}

// A role the table doesn't know is shown by its raw key, so the text is still meaningful for a
// role added elsewhere.
QString modRoleLabel(const QString& role) {
    for (const ModRoleInfo& r : modRoleTable()) {
        if (r.key == role) return r.label;
    }
    return role;
}

QColor modRoleColor(const QString& role) {
    for (const ModRoleInfo& r : modRoleTable()) {
        // senior_moderator has a row but no colour, so it gets the fallback here rather than at
        // the end.
        if (r.key == role) return rgba(r.color.value_or(roleFallback));
    }
    return rgba(roleFallback);
}

// Offers only roles strictly below the viewer's own rank, so nobody is offered their own level or
// a higher one. A rank of 3 gives moderator, helper and member, in that order; a rank of 0 gives
// an empty list.
QStringList pickableRoles(const QString& viewerRole) {
    const int mine = AppState::rankOf(viewerRole);
    QStringList out;
    // The ladder is the first seven rows; offered highest first.
    for (qsizetype i = 6; i >= 0; --i) {
        const ModRoleInfo& r = modRoleTable()[i];
        if (r.rank < mine) out.append(r.key);
    }
    return out;
}

// ---- Requests --------------------------------------------------------------------------

QString idSegment(const QString& id) {
    // Percent-encoding leaves dots alone, so "." and ".." would come through unchanged and mean a
    // step in the path instead of an id. An empty id would drop the segment and address another
    // path.
    if (id.isEmpty() || id == QLatin1StringView(".") || id == QLatin1StringView("..")) {
        throw ArgumentError(QStringLiteral("not an id: \"%1\"").arg(id));
    }
    // Slashes are encoded too, so "a/b" becomes "a%2Fb" and stays one segment. The result is plain
    // ASCII, which Latin-1 decoding keeps as it is.
    return QString::fromLatin1(QUrl::toPercentEncoding(id));
}

// Posts one moderation action and, once it has been answered, refreshes the standing before
// handing the answer back. The request is taken by value because a coroutine may outlive its
// caller's variables.
QCoro::Task<QJsonObject> _act(AppState& state, QJsonObject request) {
    QPointer<AppState> self(&state);
    const QByteArray post("POST");
    const std::optional<QJsonObject> body = request;
    const QJsonObject answer = co_await state.biCall(post, actionsPath, body);
    // Uses the guarded pointer and not the state reference, which may refer to a destroyed object
    // after the await.
    if (self) co_await self->refreshStanding();
    co_return answer;
}

// Doesn't refresh the standing, so that a caller lifting several actions can do it once after the
// last. A bad id throws from idSegment before any request is made.
QCoro::Task<QJsonObject> revokeAction(AppState& state, QString actionId, QString reason) {
    QJsonObject fields;
    putText(fields, QStringLiteral("reason"), reason);
    const std::optional<QJsonObject> body = fields;
    const QByteArray post("POST");
    const QString path =
        actionsPath + QLatin1Char('/') + idSegment(actionId) + QStringLiteral("/revoke");
    co_return co_await state.biCall(post, path, body);
}

// Only sends the change; showRolePicker wraps it in thenRefresh to have the standing reread.
QCoro::Task<QJsonObject> setModRole(AppState& state, qint64 userId, QString role) {
    QJsonObject fields;
    fields.insert(QStringLiteral("zulip_user_id"), userId);
    fields.insert(QStringLiteral("role"), role);
    const std::optional<QJsonObject> body = fields;
    const QByteArray post("POST");
    co_return co_await state.biCall(post, rolesPath, body);
}

// Waits for the request, then does one or two refreshes in the given order and returns the
// request's answer. If the request throws, neither refresh runs and the error goes on to the
// caller.
QCoro::Task<QJsonObject> thenRefresh(AppState& state, QCoro::Task<QJsonObject> request,
                                     Refresh first, std::optional<Refresh> then) {
    QPointer<AppState> alive(&state);
    QJsonObject answer = co_await request;
    // Dereferences alive without a test, so each call below makes its own first. Capturing by
    // reference works because alive lives in this coroutine's frame for as long as the lambda
    // does.
    const auto reread = [&alive](Refresh what) {
        return what == Refresh::standing ? alive->refreshStanding() : alive->refreshQueue();
    };
    if (alive) co_await reread(first);
    // Tested again because the state may have been destroyed during the first refresh.
    if (alive && then) co_await reread(*then);
    co_return answer;
}

// ---- Sheets ------------------------------------------------------------------------------

QCoro::Task<std::optional<bool>> showTimeoutDialog(QWidget* context, AppState& state, qint64 userId,
                                                   QString name) {
    auto* sheet = new _TimeoutSheet(state, userId, name);
    co_return co_await doneFlag(context, sheet);
}

QCoro::Task<std::optional<bool>> showRemoveTimeoutDialog(QWidget* context, AppState& state,
                                                         qint64 userId, QString name) {
    auto* sheet = new _RemoveTimeoutSheet(state, userId, name);
    co_return co_await doneFlag(context, sheet);
}

QCoro::Task<std::optional<bool>> showKickDialog(QWidget* context, AppState& state, qint64 userId,
                                                QString name) {
    // Taken when the dialog opens, so moving to another server while it is up doesn't change where
    // the member is kicked from.
    const std::optional<KickPlace> place = _where(state);
    auto* sheet = new _KickSheet(state, userId, name, place);
    co_return co_await doneFlag(context, sheet);
}

QCoro::Task<std::optional<bool>> showBanDialog(QWidget* context, AppState& state, qint64 userId,
                                               QString name) {
    auto* sheet = new _BanSheet(state, userId, name);
    co_return co_await doneFlag(context, sheet);
}

QCoro::Task<std::optional<bool>> showRevokeBanDialog(QWidget* context, AppState& state,
                                                     qint64 actionId, QString name,
                                                     std::optional<QString> reason,
                                                     QString description) {
    auto* sheet = new _RevokeBanSheet(state, actionId, name, reason, description);
    co_return co_await doneFlag(context, sheet);
}

QCoro::Task<> showRolePicker(QWidget* context, AppState& state, qint64 userId, QString name,
                             std::function<void()> onChanged) {
    // Without modMe there is no role to rank the choices against, so no picker is shown.
    if (!state.modMe) co_return;
    QPointer<QWidget> caller(context);
    // Recorded before the first await, while context is known to exist; the toast's place is
    // looked up from it at the end.
    const AskedFrom asked(context);
    QPointer<AppState> self(&state);
    const QString current = state.modRoleOf(userId);

    auto* picker = new SheetColumn;
    picker->setObjectName(QStringLiteral("role-picker"));
    picker->column()->setContentsMargins(0, 18, 0, 12);
    auto* title = new QLabel(QStringLiteral("Roles for ") + name, picker->inner());
    title->setObjectName(QStringLiteral("sheet-title"));
    // The name is chosen by a member, and plain text keeps any markup in it from being rendered.
    title->setTextFormat(Qt::PlainText);
    title->setContentsMargins(20, 0, 20, 8);
    TextStyle{faceFont(outfitFamilies, 16, QFont::Bold), rgba(palette::text)}.applyTo(title);
    picker->column()->addWidget(title);
    for (const QString& role : pickableRoles(state.modMe->role)) {
        QPushButton* row = roleRow(role, role == current, picker->inner());
        // The role's key is the sheet's answer and comes back below as the value of showSheet.
        QObject::connect(row, &QPushButton::clicked, row, [row, role] { closeSheet(row, role); });
        picker->column()->addWidget(row);
    }

    const QVariant chosen = co_await showSheet(context, picker, false);
    const QString role = chosen.isValid() ? chosen.toString() : QString();
    // A sheet closed without a choice gives an empty role. Picking the role the member already has
    // sends nothing either.
    if (role.isEmpty() || role == current || !self) co_return;
    // The change goes on whatever becomes of the page that asked (only a new
    // session drops its answer), and its outcome is told where the member is:
    // on the caller, else the window; a caller that is gone has nothing left
    // to reload.
    auto set = co_await loadFor(
        self.data(), *self, thenRefresh(*self, setModRole(*self, userId, role), Refresh::standing));
    QWidget* at = asked.get();
    // Ends silently when the answer no longer counts or no widget is left to show a toast on.
    if (set.gone() || !at) co_return;
    if (set.failed()) {
        _toast(at, set.error());
        co_return;
    }
    // Members read as "is now a member", while the other roles use their label as a title, as in
    // "is now Moderator".
    const QString what =
        role == QLatin1StringView("member") ? QStringLiteral("a member") : modRoleLabel(role);
    _toast(at, name + QStringLiteral(" is now ") + what + QLatin1Char('.'));
    // Reached only after a successful change. The callback belongs to the page that asked, so it
    // is skipped once that page has closed, though the toast is still shown.
    if (onChanged && stillOpen(caller)) onChanged();
}

// ---- Rules of the sheets -------------------------------------------------------------------

const QList<DurationChoice>& timeoutChoices() {
    // In milliseconds, as sent in duration_ms. The entry of 300000 is the default of _TimeoutSheet
    // and has to stay in step with it.
    static const QList<DurationChoice> choices{
        {60000, QStringLiteral("60 secs")},  {300000, QStringLiteral("5 mins")},
        {600000, QStringLiteral("10 mins")}, {3600000, QStringLiteral("1 hour")},
        {86400000, QStringLiteral("1 day")}, {604800000, QStringLiteral("1 week")},
    };
    return choices;
}

const QList<DurationChoice>& banHistoryChoices() {
    // In seconds, although the field is called ms, because the value goes out unchanged as
    // delete_message_seconds: 21600 is 6 times 3600. The first entry is the one selected at the
    // start.
    static const QList<DurationChoice> choices{
        {0, QStringLiteral("Don't Delete Any")},      {3600, QStringLiteral("Previous Hour")},
        {21600, QStringLiteral("Previous 6 Hours")},  {43200, QStringLiteral("Previous 12 Hours")},
        {86400, QStringLiteral("Previous 24 Hours")}, {259200, QStringLiteral("Previous 3 Days")},
        {604800, QStringLiteral("Previous 7 Days")},
    };
    return choices;
}

const QList<DurationChoice>& banLengthChoices() {
    // In milliseconds, with 0 standing for no end. Thirty days are 30 times 86400000, or
    // 2592000000, which is more than a 32-bit int can hold, so the values have to stay 64 bits
    // wide.
    static const QList<DurationChoice> choices{
        {0, QStringLiteral("Permanent")},          {86400000, QStringLiteral("1 day")},
        {259200000, QStringLiteral("3 days")},     {604800000, QStringLiteral("7 days")},
        {2592000000LL, QStringLiteral("30 days")},
    };
    return choices;
}

// Tells which server a kick applies to. No value means the whole network: that is the answer while
// direct messages are showing, whatever state.server() would give, and when there is no current
// server.
std::optional<KickPlace> _where(const AppState& state) {
    if (state.showingDms) return std::nullopt;
    const std::optional<ServerDef> server = state.server();
    if (!server) return std::nullopt;
    return KickPlace{server->slug, server->name};
}

bool _fromNetwork(const std::optional<KickPlace>& place) {
    // The order of the test matters: place is read only when it holds a value. An empty place and
    // the network's own slug both give true, any other server gives false.
    return !place || place->slug == modNetworkSlug;
}

}  // namespace zendrel
