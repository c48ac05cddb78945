// The console frame and the controls its views share.
#include "ui/moderation/moderation.h"

#include "data/models.h"
#include "data/text_util.h"
#include "ui/common/app_scope.h"
#include "ui/common/mod_sheets.h"
#include "ui/common/pages.h"
#include "ui/common/titled_page.h"
#include "ui/common/util.h"
#include "ui/kit/flow_layout.h"
#include "ui/kit/keyed_list.h"
#include "ui/kit/load.h"
#include "ui/kit/overlay_route.h"
#include "ui/kit/plain_views.h"
#include "ui/kit/theme.h"
#include "ui/moderation/moderation_ip.h"
#include "ui/moderation/moderation_log.h"
#include "ui/moderation/moderation_parts.h"
#include "ui/moderation/moderation_people.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QProgressBar>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollArea>
#include <QStackedWidget>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

#include <cmath>

namespace zendrel {

namespace {

constexpr qint64 minuteMs = 60000;
constexpr qint64 msPerHour = 3600000;

// Rounded to the nearest whole number, halves away from zero.
qint64 roundAway(double v) {
    return qint64(std::round(v));
}

QString plural(qint64 n, const QString& unit) {
    return QString::number(n) + QLatin1Char(' ') + unit +
           (n == 1 ? QString() : QStringLiteral("s"));
}

// The reason dialog: the message, the field "Why", Cancel and OK.
class _AskText : public QWidget {
public:
    _AskText(const QString& title, const QString& message) {
        setObjectName(QStringLiteral("ask-text-dialog"));
        auto* box = new QVBoxLayout(this);
        box->setContentsMargins(24, 22, 24, 16);
        box->setSpacing(0);
        auto* heading = new QLabel(title, this);
        heading->setWordWrap(true);
        heading->setTextFormat(Qt::PlainText);
        heading->setFont(faceFont(outfitFamilies, 18, QFont::Bold));
        box->addWidget(heading);
        box->addSpacing(12);
        QLabel* prompt = sheetText(message, this, palette::muted);
        prompt->setObjectName(QStringLiteral("ask-message"));
        box->addWidget(prompt);
        box->addSpacing(12);
        auto* label = new QLabel(QStringLiteral("Why"), this);
        TextStyle{faceFont(outfitFamilies, 12.5), rgba(palette::muted)}.applyTo(label);
        box->addWidget(label);
        box->addSpacing(6);
        _edit = new QLineEdit(this);
        _edit->setObjectName(QStringLiteral("ask-text"));
        _edit->setAccessibleName(QStringLiteral("Why"));
        box->addWidget(_edit);
        box->addSpacing(20);
        auto* row = new QHBoxLayout;
        row->setSpacing(8);
        row->addStretch();
        QPushButton* cancel =
            sheetButton(QStringLiteral("ask-cancel"), QStringLiteral("Cancel"), "text", this);
        QPushButton* ok =
            sheetButton(QStringLiteral("ask-ok"), QStringLiteral("OK"), "filled", this);
        // Enter in the field submits nothing: only the button does.
        cancel->setAutoDefault(false);
        ok->setAutoDefault(false);
        connect(cancel, &QPushButton::clicked, this, [this] { closeSheet(this); });
        connect(ok, &QPushButton::clicked, this,
                [this] { closeSheet(this, trimWhite(_edit->text())); });
        row->addWidget(cancel);
        row->addWidget(ok);
        box->addLayout(row);
    }
    QSize sizeHint() const override { return QSize(440, QWidget::sizeHint().height()); }
    QLineEdit* edit() const { return _edit; }

private:
    QLineEdit* _edit;
};

// A tab of the console with its count badge at the upper right.
class _ModTabButton : public QPushButton {
public:
    _ModTabButton(const QString& label, QWidget* parent) : QPushButton(label, parent) {
        setObjectName(QStringLiteral("mod-tab-") + label);
        setCheckable(true);
        setCursor(Qt::PointingHandCursor);
        setStyleSheet(
            QStringLiteral("QPushButton { background: transparent; border: none; border-radius: 0;"
                           " border-bottom: 2px solid transparent; padding: 12px 18px 10px 14px;"
                           " color: %1; font-weight: normal; }"
                           "QPushButton:hover { color: %2; }"
                           "QPushButton:checked { color: %3; border-bottom-color: %3; }")
                .arg(rgba(palette::muted).name(), rgba(palette::text).name(),
                     rgba(palette::accent).name()));
        _badge = new CountBadge(0, true, this);
        _badge->setObjectName(QStringLiteral("mod-badge-") + label);
        _badge->hide();
    }
    void setCount(qint64 count) {
        _badge->setCount(int(std::min<qint64>(count, 1000)), true);
        _badge->setVisible(count > 0);
        place();
    }
    CountBadge* badge() const { return _badge; }

protected:
    void resizeEvent(QResizeEvent* event) override {
        QPushButton::resizeEvent(event);
        place();
    }

private:
    CountBadge* _badge;

    void place() {
        const QSize s = _badge->sizeHint();
        _badge->resize(s);
        _badge->move(width() - s.width(), 2);
    }
};

}  // namespace

// ---- Shared controls -----------------------------------------------------------------------

QCoro::Task<std::optional<QString>> askText(QWidget* context, QString title, QString message) {
    auto* dialog = new _AskText(title, message);
    QPointer<QLineEdit> edit(dialog->edit());
    Answer answer = showDialog(context, dialog);
    // The field takes the focus once the dialog is placed.
    QTimer::singleShot(0, edit, [edit] {
        if (edit) edit->setFocus(Qt::OtherFocusReason);
    });
    const QVariant value = co_await answer;
    if (!value.isValid()) co_return std::nullopt;
    const QString text = trimWhite(value.toString());
    if (text.isEmpty()) co_return std::nullopt;
    co_return text;
}

QWidget* filterChips(const QList<FilterOption>& options, const QString& selected,
                     std::function<void(const QString&)> onPick, const QString& keyPrefix,
                     QWidget* parent) {
    auto* row = new QWidget(parent);
    row->setObjectName(keyPrefix + QStringLiteral("-chips"));
    auto* flow = new FlowLayout(row, 6, 6);
    flow->setContentsMargins(0, 0, 0, 0);
    for (const FilterOption& o : options) {
        QPushButton* chip = choiceChip(keyPrefix + QLatin1Char('-') + o.value, o.label, row);
        const bool on = o.value == selected;
        chip->setChecked(on);
        const QString value = o.value;
        QObject::connect(chip, &QPushButton::clicked, chip, [chip, on, value, onPick] {
            // The row shows the caller's choice, not the tap.
            chip->setChecked(on);
            if (onPick) onPick(value);
        });
        flow->addWidget(chip);
    }
    return row;
}

QWidget* field(const QString& label, QWidget* content, QWidget* parent) {
    auto* box = new QWidget(parent);
    box->setProperty("fieldLabel", label);
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(0, 10, 0, 4);
    column->setSpacing(6);
    column->addWidget(sheetCaption(label.toUpper(), box));
    if (content) {
        content->setParent(box);
        column->addWidget(content);
    }
    return box;
}

QLabel* boxed(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setObjectName(QStringLiteral("boxed"));
    label->setWordWrap(true);
    label->setTextFormat(Qt::PlainText);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    label->setStyleSheet(QStringLiteral("QLabel { border: 1px solid rgba(214, 230, 221, 40);"
                                        " border-radius: 8px; padding: 10px 12px;"
                                        " background: rgba(214, 230, 221, 8); color: %1; }")
                             .arg(rgba(palette::text).name()));
    label->setFont(faceFont(outfitFamilies, 14));
    return label;
}

QString durationLabel(qint64 ms) {
    // Below an hour the hours would round to "0 hours" (a 5-minute mute), so
    // short durations read in minutes, and under a minute in seconds.
    if (ms > 0 && ms < minuteMs)
        return plural(roundAway(double(ms) / 1000), QStringLiteral("second"));
    if (ms < msPerHour) {
        const qint64 minutes = roundAway(double(ms) / minuteMs);
        if (minutes < 60) return plural(minutes, QStringLiteral("minute"));
    }
    const qint64 h = roundAway(double(ms) / msPerHour);
    if (h >= 48) return QString::number(roundAway(double(h) / 24)) + QStringLiteral(" days");
    return plural(h, QStringLiteral("hour"));
}

QString rungLabel(const QJsonObject& step, const std::optional<QString>& serverName) {
    return rungLabel(ModStep::fromJson(step), serverName);
}

QString rungLabel(const ModStep& step, const std::optional<QString>& serverName) {
    const qint64 ms = step.durationMs;
    const std::optional<QString> duration =
        ms != 0 ? std::optional(durationLabel(ms)) : std::nullopt;
    const QString& code = step.action;
    if (code == QLatin1StringView("WARNING")) return QStringLiteral("Warning");
    if (code == QLatin1StringView("MUTE"))
        return duration ? QStringLiteral("Mute for ") + *duration : QStringLiteral("Mute");
    if (code == QLatin1StringView("KICK")) return QStringLiteral("Kick");
    if (code == QLatin1StringView("TEMPORARY_RESTRICTION"))
        return duration ? QStringLiteral("Restrict from the network for ") + *duration
                        : QStringLiteral("Restrict from the network");
    if (code == QLatin1StringView("SERVER_SPECIFIC_RESTRICTION")) {
        QString label =
            QStringLiteral("Bar from ") + serverName.value_or(QStringLiteral("the server"));
        if (duration) label += QStringLiteral(" for ") + *duration;
        return label;
    }
    if (code == QLatin1StringView("NETWORK_BAN")) return QStringLiteral("Network ban");
    return code;
}

const QList<DurationChoice>& durationChoices() {
    static const QList<DurationChoice> choices{
        {3600000, QStringLiteral("1 hour")},
        {86400000, QStringLiteral("24 hours")},
        {604800000, QStringLiteral("7 days")},
        {2592000000LL, QStringLiteral("30 days")},
    };
    return choices;
}

// ---- Queues ----------------------------------------------------------------------------------

QueueView::QueueView(AppState& state, const QString& name, const QString& path,
                     const QString& chipPrefix, QString status, QWidget* parent)
    : StateScreen(&state, parent),
      _state(state),
      _name(name),
      _path(path),
      _chipPrefix(chipPrefix),
      _status(std::move(status)) {
    reads(aspect::moderation | aspect::session);
    setObjectName(name + QStringLiteral("-view"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* content = new QWidget;
    _column = new QVBoxLayout(content);
    _column->setContentsMargins(16, 14, 16, 16);
    _column->setSpacing(10);
    _chips = new QWidget(content);
    _column->addWidget(_chips);
    _errorText = errorLine(content);
    _column->addWidget(_errorText);
    _progress = progressLine(content);
    _column->addWidget(_progress);
    _empty = sheetText(QString(), content, palette::muted);
    _empty->setObjectName(name + QStringLiteral("-empty"));
    _column->addWidget(_empty);
    _list = new KeyedList(Qt::Vertical, content);
    _list->setObjectName(name);
    _list->boxLayout()->setSpacing(8);
    _column->addWidget(_list);
    _column->addStretch(1);
    QScrollArea* scroll = clearScrollArea(content, this);
    new RefreshGesture(scroll, this, [this] { return _load(); });
    outer->addWidget(scroll);
}

void QueueView::start() {
    rebuildNow();
    render();
    _load();
}

QCoro::Task<> QueueView::_load() {
    const QString status = _status;
    const QString path =
        _path + QStringLiteral("?status=") + QString::fromLatin1(QUrl::toPercentEncoding(status));
    auto got = co_await loadFor(this, _state.biCall(QByteArray("GET"), path));
    // A status chosen meanwhile has its own answer coming.
    if (got.gone() || _status != status) co_return;
    if (got.failed()) {
        _error = got.error();
        render();
        co_return;
    }
    _items = ModQueue::fromJson(*got, _name);
    read(*got);
    _error.reset();
    render();
    // Fresh counters for the console's badges.
    co_await _state.refreshQueue();
}

void QueueView::choose(const QString& status) {
    _status = status;
    _items.reset();
    render();
    _load();
}

void QueueView::render() {
    keepOrReplace(_column, _chips,
                  filterChips(
                      options(), _status, [this](const QString& s) { choose(s); }, _chipPrefix));
    _errorText->setText(_error.value_or(QString()));
    _errorText->setVisible(_error.has_value());
    _progress->setVisible(!_items && !_error);
    const bool none = _items && _items->items.isEmpty();
    _empty->setVisible(none);
    if (none) _empty->setText(emptyText());

    using Item = ModQueue::Item;
    const QList<Item> entries = _items ? _items->items : QList<Item>();
    const QString prefix = _list->objectName().chopped(1) + QLatin1Char('-');
    // Entries that share an id, or come without one, each keep a card.
    RepeatKeys keys;
    _list->sync(
        entries, [&](const Item& e) { return keys(prefix + e.id.text); },
        [&](const Item& e) -> QWidget* {
            QueueCard* card = makeCard(e.entry);
            card->setObjectName(prefix + e.id.text);
            card->setParent(_list);
            const qint64 id = e.id.number.value_or(0);
            connect(card, &QueueCard::tapped, this, [this, id] { open(id); });
            return card;
        },
        [&](QWidget* w, const Item& e) { updateCard(static_cast<QueueCard*>(w), e.entry); });
}

QCoro::Task<> QueueView::open(qint64 id) {
    QWidget* page = detailPage(id);
    const RouteSettings settings(_name.chopped(1));
    if (!(co_await loadFor(this, openPage(this, page, settings))).gone()) co_await _load();
}

// ---- The console ----------------------------------------------------------------------------

const QList<ModTab>& modTabs() {
    static const QList<ModTab> tabs{
        {QStringLiteral("Reports"), QStringLiteral("reports.view")},
        {QStringLiteral("Appeals"), QStringLiteral("appeals.view")},
        {QStringLiteral("People"), QStringLiteral("history.view")},
        {QStringLiteral("Log"), QStringLiteral("audit.view")},
        {QStringLiteral("IP restrictions"), QStringLiteral("ip.restrict")},
    };
    return tabs;
}

QStringList visibleModTabs(const AppState& state) {
    if (!state.modMe || !state.can(QStringLiteral("reports.view"))) return {};
    QStringList out;
    for (const ModTab& t : modTabs()) {
        if (state.can(t.capability)) out.append(t.label);
    }
    return out;
}

QString modRoleChipText(const QString& role) {
    QString shown = role.isEmpty() ? QStringLiteral("member") : role;
    return shown.replace(u'_', u' ').toUpper();
}

ModerationScreen::ModerationScreen(AppState& state, QWidget* parent)
    : StateScreen(&state, parent), _state(state) {
    reads(aspect::moderation | aspect::community | aspect::session);
    setObjectName(QStringLiteral("moderation-screen"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    _page = new TitledPage(QStringLiteral("Moderation"), nullptr, this);
    outer->addWidget(_page);

    _role = new QLabel(_page);
    _role->setObjectName(QStringLiteral("mod-role-chip"));
    monoStyle(10.5, rgba(palette::gold), 1.2).applyTo(_role);
    _role->setStyleSheet(
        QStringLiteral("QLabel { border: 1px solid rgba(211, 177, 90, 110);"
                       " border-radius: 9px; padding: 2px 8px; }"));
    _role->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    _page->addAction(_role);

    auto* body = new QWidget;
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    _denied = new QWidget(body);
    auto* deniedBox = new QVBoxLayout(_denied);
    deniedBox->setContentsMargins(24, 24, 24, 24);
    QLabel* denied =
        sheetText(QStringLiteral("You do not have moderator permissions. Roles are granted by an "
                                 "administrator; it is read from the server, not from this app."),
                  _denied, palette::muted);
    denied->setObjectName(QStringLiteral("mod-denied"));
    deniedBox->addWidget(denied);
    deniedBox->addStretch();
    column->addWidget(_denied, 1);

    _console = new QWidget(body);
    auto* consoleBox = new QVBoxLayout(_console);
    consoleBox->setContentsMargins(0, 0, 0, 0);
    consoleBox->setSpacing(0);
    auto* tabs = new QWidget;
    _tabRow = new QHBoxLayout(tabs);
    _tabRow->setContentsMargins(8, 0, 8, 0);
    _tabRow->setSpacing(2);
    _tabRow->addStretch();
    auto* tabScroll = new QScrollArea(_console);
    tabScroll->setObjectName(QStringLiteral("mod-tabs"));
    tabScroll->setWidget(tabs);
    tabScroll->setWidgetResizable(true);
    tabScroll->setFrameShape(QFrame::NoFrame);
    tabScroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    tabScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    tabScroll->setFixedHeight(48);
    tabScroll->setStyleSheet(
        QStringLiteral("QScrollArea, QScrollArea > QWidget > QWidget"
                       " { background: transparent; }"));
    consoleBox->addWidget(tabScroll);
    consoleBox->addWidget(hairline(_console));
    _stack = new QStackedWidget(_console);
    consoleBox->addWidget(_stack, 1);
    column->addWidget(_console, 1);
    _page->setBody(body);
    rebuildNow();
}

QWidget* ModerationScreen::makeView(const QString& label) {
    if (label == QLatin1StringView("Reports")) return new ReportsView(_state);
    if (label == QLatin1StringView("Appeals")) return new AppealsView(_state);
    if (label == QLatin1StringView("People")) return new PeopleView(_state);
    if (label == QLatin1StringView("Log")) return new AuditLogView(_state);
    return new IpRestrictionsView(_state);
}

void ModerationScreen::selectTab(const QString& label) {
    if (!_shown.contains(label)) return;
    _current = label;
    for (auto it = _tabs.cbegin(); it != _tabs.cend(); ++it) {
        if (it.value()) it.value()->setChecked(it.key() == label);
    }
    if (QWidget* view = _views.value(label)) _stack->setCurrentWidget(view);
}

void ModerationScreen::rebuild() {
    const QStringList shown = visibleModTabs(_state);
    _denied->setVisible(shown.isEmpty());
    _console->setVisible(!shown.isEmpty());
    _role->setVisible(!shown.isEmpty());
    if (_state.modMe) _role->setText(modRoleChipText(_state.modMe->role));

    // Tabs whose capability went away go with their views.
    for (const QString& label : std::as_const(_shown)) {
        if (shown.contains(label)) continue;
        if (QPushButton* tab = _tabs.take(label)) tab->deleteLater();
        if (QWidget* view = _views.take(label)) {
            _stack->removeWidget(view);
            view->deleteLater();
        }
    }
    for (const QString& label : shown) {
        if (_tabs.value(label)) continue;
        auto* tab = new _ModTabButton(label, _tabRow->parentWidget());
        connect(tab, &QPushButton::clicked, this, [this, label] { selectTab(label); });
        _tabs.insert(label, tab);
        QWidget* view = makeView(label);
        view->setObjectName(view->objectName().isEmpty() ? QStringLiteral("mod-view-") + label
                                                         : view->objectName());
        _views.insert(label, view);
        _stack->addWidget(view);
    }
    // In table order, before the row's closing stretch.
    for (qsizetype i = 0; i < shown.size(); ++i) {
        QPushButton* tab = _tabs.value(shown[i]);
        _tabRow->removeWidget(tab);
        _tabRow->insertWidget(int(i), tab);
    }
    _shown = shown;
    if (auto* reports = static_cast<_ModTabButton*>(_tabs.value(QStringLiteral("Reports")).data()))
        reports->setCount(_state.reportsOpen);
    if (auto* appeals = static_cast<_ModTabButton*>(_tabs.value(QStringLiteral("Appeals")).data()))
        appeals->setCount(_state.appealsPending);
    selectTab(_shown.contains(_current) ? _current : _shown.value(0));
}

QCoro::Task<> openModeration(QWidget* context) {
    if (!context) co_return;
    AppState& state = AppScope::read(context);
    QWidget* page = new ModerationScreen(state);
    const RouteSettings settings(QStringLiteral("moderation"));
    co_await openPage(context, page, settings);
}

}  // namespace zendrel
