// The IP restriction list of the moderation console and the server settings.
#include "ui/moderation/moderation_ip.h"

#include "data/models.h"
#include "data/text_util.h"
#include "ui/common/mod_sheets.h"
#include "ui/common/util.h"
#include "ui/kit/frame.h"
#include "ui/kit/keyed_list.h"
#include "ui/kit/load.h"
#include "ui/kit/overlay_route.h"
#include "ui/kit/plain_views.h"
#include "ui/kit/theme.h"
#include "ui/kit/toast_host.h"
#include "ui/moderation/mod_actions.h"
#include "ui/moderation/moderation_parts.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QHostAddress>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QVBoxLayout>

namespace zendrel {

namespace {

// Checks a typed address in the client, sends it as a restriction, and lists the restrictions in
// force with a button to lift each. The constructor builds the form and list once; after that,
// _load replaces _restrictions and render redraws from it. _add and _lift change nothing in the
// list themselves but run _load after the service accepts. _busy spans an add and its reload, so
// the button can't send the same entry twice. Every wait may outlast the view, so members are
// touched afterwards only once the view is known to be there.
const QString restrictionsPath = QStringLiteral("/api/mod/ip-restrictions");

// Four decimal parts of 0 to 255, each without leading zeros (which some
// parsers would read as octal).
bool validIpv4(const QString& text) {
    // split keeps empty parts, so "1..2.3" gives four parts and falls to the isEmpty check, while
    // "1.2.3" gives three and stops here.
    const QStringList parts = text.split(QLatin1Char('.'));
    if (parts.size() != 4) return false;
    for (const QString& p : parts) {
        // At most three digits also keeps toInt below 1000, so it can't overflow before the 255
        // check.
        if (p.isEmpty() || p.size() > 3) return false;
        for (QChar c : p) {
            if (c < u'0' || c > u'9') return false;
        }
        if (p.size() > 1 && p.front() == u'0') return false;
        if (p.toInt() > 255) return false;
    }
    return true;
}

bool validIpv6(const QString& text) {
    // Zone ids ("%eth0") name an interface of the typing machine, not an address.
    if (!text.contains(QLatin1Char(':')) || text.contains(QLatin1Char('%'))) return false;
    for (QChar c : text) {
        if (!(c.isDigit() || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F') || c == u':' ||
              c == u'.'))
            return false;
    }
    QHostAddress address;
    return address.setAddress(text) && address.protocol() == QAbstractSocket::IPv6Protocol;
}

}  // namespace

bool validIpAddress(const QString& text) {
    QString address = text;
    std::optional<int> prefix;
    if (const qsizetype slash = text.indexOf(QLatin1Char('/')); slash >= 0) {
        address = text.left(slash);
        const QString bits = text.mid(slash + 1);
        // "/0" and "/24" match, "/024" and an empty prefix don't. Three digits at most means toInt
        // can't fail; the upper limit depends on the address family and is checked below.
        static const QRegularExpression digits(QStringLiteral("^(0|[1-9][0-9]{0,2})$"));
        if (!digits.match(bits).hasMatch()) return false;
        prefix = bits.toInt();
    }
    // An absent prefix stands for a single address. A prefix such as /64 is refused after an IPv4
    // address but accepted after an IPv6 one.
    if (validIpv4(address)) return !prefix || *prefix <= 32;
    if (validIpv6(address)) return !prefix || *prefix <= 128;
    return false;
}

const QList<RestrictionLength>& restrictionLengths() {
    // The order matters: the combo box is filled from this list and _length is an index into it,
    // starting at 2, "30 days". Putting an entry before that one changes the default. The LL
    // suffix and qint64 are needed because 30 days is 2592000000 ms, above the 32-bit signed limit
    // of 2147483647.
    static const QList<RestrictionLength> lengths{
        {QStringLiteral("24 hours"), 86400000LL},    {QStringLiteral("7 days"), 604800000LL},
        {QStringLiteral("30 days"), 2592000000LL},   {QStringLiteral("90 days"), 7776000000LL},
        {QStringLiteral("Permanent"), std::nullopt},
    };
    return lengths;
}

IpRestrictionsView::IpRestrictionsView(AppState& state, QWidget* parent)
    : QWidget(parent), _state(state) {
    setObjectName(QStringLiteral("ip-restrictions-view"));
    QVBoxLayout* column =
        scrollingColumn(this, QStringLiteral("ip-restrictions"), 10, [this] { return _load(); });
    QWidget* content = column->parentWidget();
    column->addWidget(sheetText(
        QStringLiteral("A restricted address can't sign in to the website or this app, or create "
                       "an account. Game servers only see the proxy, so for game accounts use "
                       "evasion links in People. Addresses are shared by households, schools and "
                       "phone networks, so keep these short. To find someone's addresses, open "
                       "them in People."),
        content, palette::muted));

    auto* row = new QHBoxLayout;
    row->setSpacing(8);
    _address = new QLineEdit(content);
    _address->setObjectName(QStringLiteral("ip-address"));
    _address->setPlaceholderText(QStringLiteral("Address, e.g. 203.0.113.9"));
    row->addWidget(_address, 1);
    _lengthPick = new QComboBox(content);
    _lengthPick->setObjectName(QStringLiteral("ip-length"));
    for (const RestrictionLength& l : restrictionLengths()) _lengthPick->addItem(l.label);
    // Set before the signal is connected, so the default choice doesn't run the handler. The
    // handler ignores -1, which Qt sends when nothing is selected, and so _length stays a usable
    // index.
    _lengthPick->setCurrentIndex(_length);
    connect(_lengthPick, &QComboBox::currentIndexChanged, this, [this](int i) {
        if (i >= 0) _length = i;
    });
    row->addWidget(_lengthPick);
    column->addLayout(row);
    _addressError = sheetText(QString(), content, palette::red);
    _addressError->setObjectName(QStringLiteral("ip-address-error"));
    _addressError->hide();
    column->addWidget(_addressError);

    _reason = new QLineEdit(content);
    _reason->setObjectName(QStringLiteral("ip-reason"));
    _reason->setPlaceholderText(QStringLiteral("Why (moderators see this)"));
    column->addWidget(_reason);

    QPushButton* add = sheetButton(QStringLiteral("ip-add"), QStringLiteral("Restrict address"),
                                   "filled", content);
    _addButton = add;
    connect(add, &QPushButton::clicked, this, [this] { _add(); });
    column->addWidget(add, 0, Qt::AlignLeft);
    // The error speaks of the text as it was when submitted, so the first edit takes it away.
    connect(_address, &QLineEdit::textChanged, this, [this] {
        _addressError->hide();
        render();
    });
    connect(_reason, &QLineEdit::textChanged, this, [this] { render(); });

    _status = sheetText(QStringLiteral("Loading…"), content, palette::muted);
    _status->setObjectName(QStringLiteral("ip-status"));
    column->addWidget(_status);
    _list = new KeyedList(Qt::Vertical, content);
    _list->setObjectName(QStringLiteral("ip-list"));
    _list->boxLayout()->setSpacing(4);
    column->addWidget(_list);
    column->addStretch(1);
    // render uses the button, both fields, the status and the list, so it can run only after all
    // of them exist. _load follows, and a QCoro task starts at once and runs on though its
    // returned object is dropped.
    render();
    _load();
}

QCoro::Task<> IpRestrictionsView::_load() {
    auto got = co_await loadFor(this, _state.biCall(QByteArray("GET"), restrictionsPath));
    // gone() is asked before anything else, because the view and its members may no longer exist
    // after the wait.
    if (got.gone()) co_return;
    // A failure leaves _restrictions as it was, so a failed refresh keeps the rows already on
    // screen.
    if (got.failed()) {
        if (stillOpen(this)) _toast(this, got.error());
        co_return;
    }
    _restrictions = ipRestrictionsFromJson(*got);
    render();
}

QCoro::Task<> IpRestrictionsView::_add() {
    const QString ip = trimWhite(_address->text());
    const QString reason = trimWhite(_reason->text());
    // The same conditions disable the button in render; they are repeated because _add is public
    // and can be called without a click.
    if (_busy || ip.isEmpty() || reason.isEmpty()) co_return;
    // A typo would restrict someone else's address, or be refused late by the service.
    if (!validIpAddress(ip)) {
        _addressError->setText(
            QStringLiteral("Not an IP address. Type an IPv4 or IPv6 address, optionally with a "
                           "prefix such as /24."));
        _addressError->show();
        co_return;
    }
    // _length comes from the combo box filled from this same list, so the lookup finds an entry.
    const RestrictionLength length = restrictionLengths().value(_length);
    QJsonObject body{{QStringLiteral("ip"), ip}, {QStringLiteral("reason"), reason}};
    // The body carries either duration_ms or permanent, never both. JSON numbers are doubles here,
    // which hold whole numbers of this size exactly: 90 days goes out as 7776000000.
    if (length.ms)
        body.insert(QStringLiteral("duration_ms"), double(*length.ms));
    else
        body.insert(QStringLiteral("permanent"), true);
    // Set before the first wait, then rendered, so the button is already disabled while the
    // request is on its way.
    _busy = true;
    render();
    auto added = co_await loadFor(this, _state.biCall(QByteArray("POST"), restrictionsPath, body));
    if (added.gone()) co_return;
    if (added) {
        // Clearing the fields fires textChanged and so render, but _busy is still true and the
        // button stays disabled. After a failure the text is kept for another try.
        _address->clear();
        _reason->clear();
        // The reload is awaited so that the form is released only when it has ended. The view can
        // also go during this second wait, hence the second check.
        if ((co_await loadFor(this, _load())).gone()) co_return;
    } else if (stillOpen(this)) {
        _toast(this, added.error());
    }
    _busy = false;
    render();
}

// The strings are taken by value because the coroutine goes on after the click handler has
// returned. What is needed after the question is copied to locals first: a guarded pointer to the
// view, the app state and the overlay layer, so that the request and its error message don't
// depend on the view.
QCoro::Task<> IpRestrictionsView::_lift(QString id, QString ip) {
    const QPointer<IpRestrictionsView> self(this);
    AppState& state = _state;
    const QPointer<QWidget> layer = OverlayLayer::of(this);
    ConfirmOptions options;
    options.confirm = QStringLiteral("Lift");
    if (!co_await askConfirm(this, QStringLiteral("Lift the restriction?"),
                             QStringLiteral("Lift the restriction on ") + ip + QLatin1Char('?'),
                             options))
        co_return;
    // Sent even when the view went while the question was up.
    try {
        co_await callOnEntry(state, QByteArray("DELETE"), restrictionsPath, id);
    } catch (...) {
        toastOutcome(self, layer, friendlyError(std::current_exception()));
        co_return;
    }
    // Only the reload needs the view, so it is skipped when the view has gone.
    if (self) co_await self->_load();
}

namespace {

QString expiryText(const IpRestriction& r) {
    if (const auto ms = r.expiresAt) return QStringLiteral("until ") + dateTime(*ms);
    return QStringLiteral("permanent");
}

}  // namespace

void IpRestrictionsView::render() {
    // Runs on every keystroke as well as after loads, so the button follows the fields directly.
    _addButton->setEnabled(!_busy && !trimWhite(_address->text()).isEmpty() &&
                           !trimWhite(_reason->text()).isEmpty());
    // No value means nothing has been loaded yet, an empty list means there are no restrictions;
    // the status tells these apart and hides once there are rows.
    _status->setVisible(!_restrictions || _restrictions->isEmpty());
    _status->setText(_restrictions ? QStringLiteral("No addresses are restricted.")
                                   : QStringLiteral("Loading…"));
    const QList<IpRestriction> rows = _restrictions.value_or(QList<IpRestriction>());
    // Shared by new and kept rows. It finds the labels by object name, so these names must match
    // the ones set where the row is built.
    const auto fill = [](QWidget* w, const IpRestriction& r) {
        auto* title = w->findChild<QLabel*>(QStringLiteral("ip-row-title"));
        auto* sub = w->findChild<QLabel*>(QStringLiteral("ip-row-sub"));
        // The title is rich text for the monospace address, so both values are escaped. The
        // "plain" property holds the same words without markup.
        title->setText(QStringLiteral("<span style=\"font-family: monospace\">") +
                       r.ip.toHtmlEscaped() + QStringLiteral("</span> · ") +
                       expiryText(r).toHtmlEscaped());
        title->setProperty("plain", r.ip + QStringLiteral(" · ") + expiryText(r));
        const QString& reason = r.reason;
        const QString& by = r.createdByName;
        const qint64 at = r.createdAt;
        sub->setText((reason.isEmpty() ? QStringLiteral("—") : reason) + QStringLiteral(" — ") +
                     (by.isEmpty() ? QStringLiteral("a moderator") : by) + QStringLiteral(", ") +
                     dateTime(at));
    };
    // Restrictions that share an id, or come without one, each keep a row.
    RepeatKeys keys;
    _list->sync(
        rows, [&keys](const IpRestriction& r) { return keys(QStringLiteral("ip-") + r.id.text); },
        [&](const IpRestriction& r) -> QWidget* {
            auto* w = new QWidget(_list);
            w->setObjectName(QStringLiteral("ip-") + r.id.text);
            auto* row = new QHBoxLayout(w);
            row->setContentsMargins(0, 6, 0, 6);
            auto* text = new QVBoxLayout;
            text->setSpacing(2);
            auto* title = sheetText(QString(), w);
            title->setTextFormat(Qt::RichText);
            title->setObjectName(QStringLiteral("ip-row-title"));
            text->addWidget(title);
            auto* sub = sheetText(QString(), w, palette::muted);
            sub->setObjectName(QStringLiteral("ip-row-sub"));
            text->addWidget(sub);
            row->addLayout(text, 1);
            QPushButton* lift = sheetButton(QStringLiteral("ip-lift-") + r.id.text,
                                            QStringLiteral("Lift"), "text", w);
            // The row stays for its key: the address is the one it shows when clicked.
            const QString id = r.id.text;
            // The button sits inside w, so w exists whenever it is clicked. The address is read
            // from the property at that moment, not captured, because a kept row may have been
            // refilled since.
            connect(lift, &QPushButton::clicked, this,
                    [this, w, id] { _lift(id, w->property("ip").toString()); });
            row->addWidget(lift, 0, Qt::AlignVCenter);
            w->setProperty("ip", r.ip);
            fill(w, r);
            return w;
        },
        [&](QWidget* w, const IpRestriction& r) {
            // Refreshed together with the labels, so the lift question names the address that the
            // row shows.
            w->setProperty("ip", r.ip);
            fill(w, r);
        });
}

}  // namespace zendrel
