/*
 * Fetches message searches and pinned messages and shows them as lists, on full pages or in a side
 * panel and a popover. Each load runs in a MessageRequest, which keeps the status with the
 * messages or the error and then emits changed; the list views answer by building a new view for
 * that status and swapping it in whole. A new search replaces the request and its list together,
 * so a list stays tied to one request. The side search goes through the application state: the
 * header field hands its text there, and the panel rebuilds from what the state holds. Tapping a
 * search result passes its conversation to the callback the list was given.
 */
#include "ui/chat/find_screens.h"

#include "data/text_util.h"
#include "state/app_state.h"
#include "ui/chat/chat_view.h"
#include "ui/common/app_scope.h"
#include "ui/common/mod_sheets.h"
#include "ui/common/pages.h"
#include "ui/common/popover.h"
#include "ui/common/settings_page.h"
#include "ui/kit/frame.h"
#include "ui/kit/icon.h"
#include "ui/kit/icon_button.h"
#include "ui/kit/load.h"
#include "ui/kit/page_navigator.h"
#include "ui/kit/plain_views.h"
#include "ui/kit/theme.h"

#include <QAction>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>

namespace zendrel {

namespace {

constexpr int panelHeaderHeight = 48;
constexpr int pinsPopoverWidth = 440;
constexpr int pinsPopoverMaxHeight = 520;
// Stands for "everywhere" in a panel's signature; narrow keys start with "s:" or "d:".
const QString everywhereMarker = QStringLiteral("*");

// Plain text format keeps an error or other text holding markup from being drawn as rich text.
// Word wrap makes the label's height depend on its width, which is why centredIn treats labels
// apart from other views.
QLabel* centredText(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignCenter);
    TextStyle{faceFont(outfitFamilies, 14), QColor::fromRgba(palette::muted)}.applyTo(label);
    return label;
}

// A centredIn view inside a widget that fills the space given.
QWidget* centredIn(QWidget* view, QWidget* parent) {
    // Whatever parent the view was made with, adding it to the box makes it a child of the holder,
    // so deleting the holder deletes the view too.
    auto* holder = new QWidget(parent);
    auto* box = new QVBoxLayout(holder);
    box->setContentsMargins(24, 24, 24, 24);
    // This stretch and the one after the view share the spare height equally, which keeps the view
    // in the vertical middle.
    box->addStretch(1);
    // A wrapping text takes the whole width to find its height; it centres its own lines.
    if (qobject_cast<QLabel*>(view)) {
        box->addWidget(view);
    } else {
        box->addWidget(view, 0, Qt::AlignHCenter);
    }
    box->addStretch(1);
    return holder;
}

// A tap anywhere on a result, its tile's controls included, opens its conversation.
class ResultEntry : public QWidget {
public:
    ResultEntry(AppState& state, const Message& message, std::function<void()> onTap,
                QWidget* parent)
        : QWidget(parent), _onTap(std::move(onTap)) {
        setObjectName(QStringLiteral("result-") + QString::number(message.id));
        setCursor(Qt::PointingHandCursor);
        auto* box = new QVBoxLayout(this);
        box->setContentsMargins(0, 8, 0, 0);
        box->setSpacing(0);
        auto* caption = new QLabel(resultCaption(message), this);
        caption->setObjectName(QStringLiteral("result-caption"));
        caption->setTextFormat(Qt::PlainText);
        caption->setContentsMargins(16, 0, 16, 0);
        monoStyle(11, QColor::fromRgba(palette::muted)).applyTo(caption);
        box->addWidget(caption);
        box->addWidget(new MessageTile(message, false, state, false, true, this));
        // The entry filters its own events as well, so a click on its top margin, outside the
        // caption and the tile, also counts as a tap.
        installEventFilter(this);
        // findChildren returns the widgets that exist at this moment, at every depth, so this has
        // to come after the caption and the tile are made.
        for (QWidget* child : findChildren<QWidget*>()) child->installEventFilter(this);
    }

protected:
    // Only the release of the left button is taken; presses, moves and other buttons go on to the
    // widget under the pointer.
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::MouseButtonRelease &&
            static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
            // Opening may take this list off screen: run it after the click.
            afterFrame(this, _onTap);
            // Swallowing the release keeps a control in the tile from acting on the click, and
            // keeps the release from climbing to a parent, where the same filter would open the
            // conversation a second time.
            return true;
        }
        return false;
    }

private:
    std::function<void()> _onTap;
};

// A column of message tiles, newest first.
QWidget* tileColumn(AppState& state, const QList<Message>& oldestFirst, QWidget* parent) {
    auto* column = new QWidget(parent);
    auto* box = new QVBoxLayout(column);
    box->setContentsMargins(0, 4, 0, 8);
    box->setSpacing(0);
    for (auto it = oldestFirst.crbegin(); it != oldestFirst.crend(); ++it)
        box->addWidget(new MessageTile(*it, false, state, false, true, column));
    // Takes the spare height when the tiles are shorter than the view, so they stay at the top at
    // their own heights.
    box->addStretch(1);
    return column;
}

// shown is the caller's own pointer, null before the first view; it ends up pointing at next,
// which takes all the spare height of the box. The old view belongs to this function from here on
// and must not be used by the caller again.
void replaceIn(QVBoxLayout* box, QWidget*& shown, QWidget* next) {
    if (shown) {
        box->removeWidget(shown);
        // Deletion waits for the event loop because the swap may run inside a signal or event of
        // the old view; hiding it at once keeps both views from showing together until then.
        shown->hide();
        shown->deleteLater();
    }
    shown = next;
    box->addWidget(next, 1);
}

// Starts a search in place of results (none for an empty query) and answers
// the list that shows it. The earlier request goes with its list, so its late
// answer is dropped.
SearchResults* newSearch(AppState& state, QPointer<MessageRequest>& results, const QString& query,
                         const std::optional<Narrow>& within,
                         const std::function<void(Narrow)>& onOpen, QWidget* owner) {
    // results is the caller's pointer to the running request, so it must be replaced here before
    // the new list is made. Deleting the old request is what tells its coroutine to drop the
    // answer.
    if (results) results->deleteLater();
    // The owner is the request's parent, so closing the screen or panel ends the request too. A
    // null request is a valid outcome: SearchResults shows an empty view for it.
    results = query.isEmpty() ? nullptr : new MessageRequest(state.search(query, within), owner);
    return new SearchResults(state, results, onOpen, owner);
}

// The card of the pins popover: no taller than its limit; longer lists scroll.
class PinsCard : public SheetColumn {
public:
    using SheetColumn::SheetColumn;
    // A list that needs 300 pixels gets 300; one that needs 900 gets 520, and the rest is reached
    // by scrolling.
    int heightForWidth(int width) const override {
        return std::min(SheetColumn::heightForWidth(width), pinsPopoverMaxHeight);
    }
};

}  // namespace

// ---- MessageRequest ------------------------------------------------------------------------

MessageRequest::MessageRequest(QCoro::Task<QList<Message>> task, QObject* parent)
    : QObject(parent) {
    // The task returned by follow is not kept; the coroutine runs on by itself. The QPointer is
    // how it learns, after waiting, whether this object still exists.
    follow(QPointer<MessageRequest>(this), std::move(task));
}

QCoro::Task<> MessageRequest::follow(QPointer<MessageRequest> self,
                                     QCoro::Task<QList<Message>> task) {
    // From this await on, self may be null; gone has to be asked before anything is written
    // through it.
    auto got = co_await loadFor(self, std::move(task));
    // A request that was replaced (deleted) meanwhile shows nothing.
    if (got.gone()) co_return;
    if (got.failed()) {
        self->_status = Status::failed;
        self->_error = got.error();
    } else {
        self->_status = Status::done;
        self->_messages = std::move(*got);
    }
    // Comes after the fields are set, because listeners read the status, messages or error
    // directly in their slot. Nothing of the request is used after it.
    Q_EMIT self->changed();
}

// ---- SearchResults ------------------------------------------------------------------------

QString resultCaption(const Message& message) {
    // A channel message with the topic "lunch" gives "# lunch"; the channel's name is not part of
    // the caption. A direct message does not name the other people in it.
    return message.isDm ? QStringLiteral("Direct message") : QStringLiteral("# ") + message.topic;
}

SearchResults::SearchResults(AppState& state, MessageRequest* results,
                             std::function<void(Narrow)> onOpen, QWidget* parent)
    : QWidget(parent), _state(state), _results(results), _onOpen(std::move(onOpen)) {
    setObjectName(QStringLiteral("search-results-view"));
    _box = new QVBoxLayout(this);
    _box->setContentsMargins(0, 0, 0, 0);
    // Connecting comes first, and the refresh that follows reads the status as it stands, so a
    // request that has already finished is shown too. Without a request there is nothing to listen
    // to, and the view stays empty.
    if (results) connect(results, &MessageRequest::changed, this, &SearchResults::refresh);
    refresh();
}

// Builds a fresh view for the present status rather than changing the old one: empty without a
// request, a spinner while pending, the error, a note for no matches, or the list of results.
void SearchResults::refresh() {
    QWidget* next;
    if (!_results) {
        next = new QWidget(this);
    } else if (_results->status() == MessageRequest::Status::pending) {
        next = centredIn(makeSpinner(28, QColor::fromRgba(palette::accent)), this);
    } else if (_results->status() == MessageRequest::Status::failed) {
        next = centredIn(centredText(_results->error(), this), this);
    } else if (_results->messages().isEmpty()) {
        next = centredIn(centredText(QStringLiteral("No messages found."), this), this);
    } else {
        auto* column = new QWidget;
        auto* box = new QVBoxLayout(column);
        box->setContentsMargins(0, 0, 0, 8);
        box->setSpacing(0);
        // Until a snapshot is there, 0 stands in for the member's own id when a message's
        // conversation is worked out.
        const qint64 me = _state.snapshot ? _state.snapshot->me.userId : 0;
        const QHash<qint64, QString> streams = _state.streamNames();
        const QList<Message>& found = _results->messages();
        // A tap runs a frame late, when this list may already be deleted; self is then null and
        // the tap does nothing.
        QPointer<SearchResults> self(this);
        // The messages are walked from the last to the first, as in tileColumn, so the newest
        // stands at the top.
        for (auto it = found.crbegin(); it != found.crend(); ++it) {
            // Worked out now and copied into the tap's function, so a tap needs neither the
            // message nor the request any more.
            const Narrow narrow = it->narrowFor(me, streams);
            box->addWidget(new ResultEntry(
                _state, *it,
                [self, narrow] {
                    // A copy: opening may take this list, and the function it holds, away.
                    const std::function<void(Narrow)> open = self ? self->_onOpen : nullptr;
                    if (open) open(narrow);
                },
                column));
        }
        box->addStretch(1);
        next = clearScrollArea(column, this);
        next->setObjectName(QStringLiteral("search-results"));
    }
    replaceIn(_box, _shown, next);
}

// ---- SearchScreen ------------------------------------------------------------------------

SearchScreen::SearchScreen(AppState& state, Narrow narrow, std::function<void(Narrow)> onOpen,
                           QWidget* parent)
    : TitledPage(QString(), nullptr, parent),
      _state(state),
      _narrow(std::move(narrow)),
      _onOpen(std::move(onOpen)) {
    setObjectName(QStringLiteral("search-screen"));
    _field = new QLineEdit;
    _field->setObjectName(QStringLiteral("search-box"));
    _field->setPlaceholderText(QStringLiteral("Search messages"));
    setTitleWidget(_field);
    auto* go = new IconButton(QStringLiteral("search"), 22, QColor::fromRgba(palette::muted),
                              QStringLiteral("Search"));
    go->setObjectName(QStringLiteral("search-go"));
    addAction(go);
    connect(_field, &QLineEdit::returnPressed, this, &SearchScreen::search);
    connect(go, &QAbstractButton::clicked, this, &SearchScreen::search);

    auto* body = new QWidget;
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* scopeRow = new QWidget(body);
    auto* row = new QHBoxLayout(scopeRow);
    row->setContentsMargins(16, 8, 16, 8);
    _scopeLabel = new QLabel(scopeRow);
    _scopeLabel->setObjectName(QStringLiteral("search-scope-label"));
    _scopeLabel->setTextFormat(Qt::PlainText);
    TextStyle{faceFont(outfitFamilies, 14), QColor::fromRgba(palette::text)}.applyTo(_scopeLabel);
    row->addWidget(_scopeLabel, 1);
    auto* scope = new Switch(scopeRow);
    scope->setObjectName(QStringLiteral("search-scope"));
    // Set before toggled is connected, so building the page does not run setOnlyHere; the call at
    // the end of the constructor writes the label instead.
    scope->setChecked(true);
    _scope = scope;
    row->addWidget(scope);
    connect(scope, &QAbstractButton::toggled, this, &SearchScreen::setOnlyHere);
    column->addWidget(scopeRow);
    column->addWidget(hairline(body));
    _bodyBox = new QVBoxLayout;
    column->addLayout(_bodyBox, 1);
    // The hint is the first view held in _body; the first search swaps it for a result list
    // through replaceIn.
    _body = centredIn(centredText(QStringLiteral("Words, names, or from:someone"), body), body);
    _body->setObjectName(QStringLiteral("search-hint"));
    _bodyBox->addWidget(_body, 1);
    setBody(body);
    // Writes the scope label for the first time. Should this count as a change of scope, the
    // search it starts returns at once, since the field is still empty.
    setOnlyHere(true);
    // Typing starts at once.
    afterFrame(_field, [field = _field] { field->setFocus(Qt::OtherFocusReason); });
}

// The new scope is stored before searching because search reads it from _onlyHere. A real change
// repeats the search with the text now in the field, even if that text was not submitted before.
void SearchScreen::setOnlyHere(bool on) {
    const bool changed = on != _onlyHere;
    _onlyHere = on;
    _scopeLabel->setText(on ? QStringLiteral("In ") + _state.titleOf(_narrow).value_or(QString()) +
                                  QStringLiteral(" only")
                            : QStringLiteral("Everywhere"));
    if (changed) search();
}

void SearchScreen::search() {
    const QString query = trimWhite(_field->text());
    // A blank query leaves the page as it is: the hint or the earlier results stay, and a running
    // request goes on.
    if (query.isEmpty()) return;
    const std::optional<Narrow> within =
        _onlyHere ? std::optional<Narrow>(_narrow) : std::optional<Narrow>();
    replaceIn(_bodyBox, _body, newSearch(_state, _results, query, within, _onOpen, this));
}

QCoro::Task<std::optional<Narrow>> openSearchScreen(QWidget* context, Narrow narrow) {
    AppState& state = AppScope::read(context);
    // The callback lives on in the screen and is copied into its result lists, while this
    // coroutine reads the choice after the page has closed; shared ownership keeps both values
    // alive for either side. The page pointer is filled in afterwards, since the callback must
    // exist before the screen does.
    auto chosen = std::make_shared<std::optional<Narrow>>();
    auto page = std::make_shared<QPointer<QWidget>>();
    auto* screen = new SearchScreen(state, std::move(narrow), [chosen, page](Narrow picked) {
        *chosen = std::move(picked);
        // Its own route, wherever the page has come to sit.
        if (PageNavigator* nav = *page ? PageNavigator::of(*page) : nullptr)
            nav->removeRoute(*page);
    });
    *page = screen;
    QWidget* shown = screen;
    // Resumes when the page is closed. The callback stores the choice before it removes the route,
    // so a pick is already in place here; a page closed without one leaves it empty.
    co_await openPage(context, shown);
    co_return *chosen;
}

// ---- HeaderSearch ------------------------------------------------------------------------

HeaderSearch::HeaderSearch(Narrow narrow, QWidget* parent)
    : QLineEdit(parent), _narrow(std::move(narrow)) {
    setObjectName(QStringLiteral("header-search"));
    setPlaceholderText(QStringLiteral("Search"));
    setFixedSize(200, 32);
    addAction(QIcon(Icon::pixmap(QStringLiteral("search"), 18, QColor::fromRgba(palette::muted),
                                 devicePixelRatioF())),
              QLineEdit::TrailingPosition);
    connect(this, &QLineEdit::returnPressed, this, [this] {
        // The state trims the query and ignores a blank one.
        AppScope::read(this).openSideSearch(text(), _narrow);
    });
    // The header is made before it is placed under the scope.
    afterFrame(this, [this] {
        // If no state can be read, the exception stops here rather than leaving a deferred call;
        // the field is then simply not connected to state changes.
        try {
            _state = &AppScope::read(this);
        } catch (const std::exception&) {
            return;
        }
        connect(_state.data(), &AppState::changed, this, [this](Aspects changed) {
            if (changed & aspect::navigation) stateChanged();
        });
    });
}

// Empties the field once the side search has closed. While one is open, the text stays, as it is
// what that search was started with.
void HeaderSearch::stateChanged() {
    if (!_state || _state->sideSearch || text().isEmpty()) return;
    // Looks again a frame later, because a new search may have opened in between: closed and
    // reopened within that frame, the field keeps its text.
    afterFrame(this, [this] {
        if (stillOpen(this) && _state && !_state->sideSearch) clear();
    });
}

// ---- SearchPanel ------------------------------------------------------------------------

QString SearchPanel::signatureOf(const QString& query, const std::optional<Narrow>& within) {
    // Searching "tea" everywhere gives "tea|*"; within a conversation its key stands after the
    // bar. A change of either the words or the scope thus gives a different signature, which makes
    // rebuild search again.
    return query + u'|' + (within ? within->key() : everywhereMarker);
}

SearchPanel::SearchPanel(std::function<void(Narrow)> onOpen, QWidget* parent)
    : StateScreen(&AppScope::read(parent), parent),
      _state(AppScope::read(parent)),
      _onOpen(std::move(onOpen)) {
    // Navigation covers the query and its scope; channels lets the heading follow a change in a
    // conversation's title.
    reads(aspect::navigation | aspect::channels);
    setObjectName(QStringLiteral("search-panel"));
    // Qt no longer clears the background under this widget, so paintEvent has to fill the whole
    // rectangle itself.
    setAttribute(Qt::WA_OpaquePaintEvent);
    _box = new QVBoxLayout(this);
    // The one pixel on the left stays free of children, so the divider drawn by paintEvent shows
    // there.
    _box->setContentsMargins(1, 0, 0, 0);
    _box->setSpacing(0);

    auto* header = new QWidget(this);
    header->setFixedHeight(panelHeaderHeight);
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(16, 0, 8, 0);
    row->setSpacing(4);
    auto* heading = new ElidedLabel(header);
    heading->setObjectName(QStringLiteral("search-heading"));
    TextStyle{faceFont(outfitFamilies, 14, QFont::DemiBold), QColor::fromRgba(palette::text)}
        .applyTo(heading);
    _heading = heading;
    row->addWidget(heading, 1);
    auto* everywhere = new QPushButton(QStringLiteral("Everywhere"), header);
    everywhere->setObjectName(QStringLiteral("search-everywhere"));
    everywhere->setProperty("kind", "text");
    everywhere->setCursor(Qt::PointingHandCursor);
    _everywhere = everywhere;
    row->addWidget(everywhere);
    auto* close = new IconButton(QStringLiteral("close"), 20, QColor::fromRgba(palette::muted),
                                 QStringLiteral("Close search (Esc)"), header);
    close->setObjectName(QStringLiteral("search-close"));
    row->addWidget(close);
    _box->addWidget(header);
    _box->addWidget(hairline(this));

    connect(everywhere, &QAbstractButton::clicked, this, [this] {
        // Asks for the same words again without a conversation. The panel does not search here
        // itself; it follows when the state's change reaches rebuild.
        if (_state.sideSearch) _state.openSideSearch(*_state.sideSearch);
    });
    connect(close, &QAbstractButton::clicked, this, [this] { _state.closeSideSearch(); });
    // Has to come after the header is made: rebuild writes the heading, shows or hides the button
    // and adds the list below them.
    rebuildNow();
}

QString SearchPanel::heading() const {
    // The cast holds because the constructor puts an ElidedLabel in _heading, and nothing here
    // replaces it.
    return static_cast<const ElidedLabel*>(_heading)->full();
}

void SearchPanel::rebuild() {
    // With no side search open the query is empty, so newSearch makes no request and the earlier
    // results give way to an empty view.
    const QString query = _state.sideSearch.value_or(QString());
    const std::optional<Narrow> within = _state.sideSearchWithin;
    QString title = QStringLiteral("\u201C") + query + QStringLiteral("\u201D");
    title += within ? QStringLiteral(" in ") + _state.titleOf(within).value_or(QString())
                    : QStringLiteral(" everywhere");
    static_cast<ElidedLabel*>(_heading)->setFull(title);
    // The button widens the search, so it shows only while the search is limited to a
    // conversation.
    _everywhere->setVisible(within.has_value());

    const QString wanted = signatureOf(query, within);
    // Any navigation or channel change can lead here, also with the search unchanged. Keeping the
    // list then saves a second request and keeps the member's place in it; the heading above has
    // been refreshed already.
    if (wanted == _signature && _list) return;
    _signature = wanted;
    replaceIn(_box, _list, newSearch(_state, _results, query, within, _onOpen, this));
}

void SearchPanel::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), QColor::fromRgba(palette::surface));
    // Drawn after the fill, which would otherwise cover it.
    p.fillRect(QRect(0, 0, 1, height()), QColor::fromRgba(palette::divider));
}

// ---- Pins ------------------------------------------------------------------------------

PinsList::PinsList(AppState& state, Narrow narrow, bool popover, QWidget* parent)
    : QWidget(parent), _state(state), _popover(popover) {
    setObjectName(QStringLiteral("pins-list"));
    _box = new QVBoxLayout(this);
    _box->setContentsMargins(0, 0, 0, 0);
    // The pins are asked for once, when the list is made, so it shows them as they were then. The
    // request is a child of the list and goes with it.
    _request = new MessageRequest(state.pins(std::move(narrow)), this);
    connect(_request, &MessageRequest::changed, this, &PinsList::refresh);
    refresh();
}

void PinsList::refresh() {
    const auto status = _request->status();
    QWidget* next;
    // A finished request without messages goes to the other branch, where it shares its layout
    // with the waiting and failed states.
    if (status == MessageRequest::Status::done && !_request->messages().isEmpty()) {
        next = tileColumn(_state, _request->messages(), this);
    } else {
        QWidget* view;
        if (status == MessageRequest::Status::pending) {
            view = makeSpinner(24, QColor::fromRgba(palette::accent), this);
        } else {
            view = centredText(status == MessageRequest::Status::failed
                                   ? _request->error()
                                   : QStringLiteral("Nothing pinned here yet."),
                               this);
        }
        if (_popover) {
            // The popover takes its height from its content, so the stretches of centredIn are
            // left out here and plain margins stand around the view.
            next = new QWidget(this);
            auto* box = new QVBoxLayout(next);
            box->setContentsMargins(24, 24, 24, 24);
            if (status == MessageRequest::Status::pending) {
                // With the margins of 24 above and below, the waiting popover's list is 88 pixels
                // high.
                view->setFixedHeight(40);
                // A wrapping text takes the whole width to find its height; it centres its own
                // lines.
                if (qobject_cast<QLabel*>(view)) {
                    box->addWidget(view);
                } else {
                    box->addWidget(view, 0, Qt::AlignHCenter);
                }
            } else {
                box->addWidget(view);
            }
        } else {
            next = centredIn(view, this);
        }
        next->setObjectName(QStringLiteral("pins-state"));
    }
    replaceIn(_box, _shown, next);
}

PinsScreen::PinsScreen(AppState& state, Narrow narrow, QWidget* parent)
    : TitledPage(QStringLiteral("Pinned messages"), nullptr, parent) {
    setObjectName(QStringLiteral("pins-screen"));
    // The list is told it is not in a popover, so its spinner or text is centred in the page's
    // height.
    setBody(clearScrollArea(new PinsList(state, std::move(narrow), false), nullptr));
}

QCoro::Task<> showPins(QWidget* context, Narrow narrow) {
    if (!context) co_return;
    AppState& state = AppScope::read(context);
    // The layout is looked at once, on opening: a narrow one gets a page, a wide one the popover.
    if (!wideLayout(context)) {
        QWidget* page = new PinsScreen(state, std::move(narrow));
        co_await openPage(context, page);
        co_return;
    }
    // The builder holds this pointer and its own copy of the conversation, so it does not depend
    // on this coroutine's variables.
    AppState* s = &state;
    const std::function<QWidget*(QWidget*)> builder = [s, narrow](QWidget* card) -> QWidget* {
        auto* content = new PinsCard(card);
        content->setObjectName(QStringLiteral("pins-popover"));
        // Without margins of the card's own the hairline runs from edge to edge; the title and the
        // list bring their own spacing.
        content->column()->setContentsMargins(0, 0, 0, 0);
        content->column()->setSpacing(0);
        auto* title = new QLabel(QStringLiteral("Pinned messages"), content->inner());
        title->setContentsMargins(16, 14, 16, 12);
        TextStyle{faceFont(outfitFamilies, 15, QFont::Bold), QColor::fromRgba(palette::text)}
            .applyTo(title);
        content->column()->addWidget(title);
        content->column()->addWidget(hairline(content->inner()));
        content->column()->addWidget(new PinsList(*s, narrow, true, content->inner()));
        return content;
    };
    const std::optional<QRectF> anchor = anchorOf(context);
    const QString barrier = QStringLiteral("Close pinned messages");
    co_await showPopover(context, anchor, builder, barrier, pinsPopoverWidth, PopoverPlace::below);
}

}  // namespace zendrel
