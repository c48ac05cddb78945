#include "ui/server/server_menus.h"

#include "data/text_util.h"
#include "ui/common/pages.h"
#include "ui/common/util.h"
#include "ui/kit/frame.h"
#include "ui/kit/load.h"
#include "ui/kit/theme.h"
#include "ui/kit/toast_host.h"
#include "ui/server/server_settings.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QVBoxLayout>

namespace zendrel {

namespace {

const QString signedOut = QStringLiteral("Not signed in");

class _NameSheet : public ModSheet {
public:
    _NameSheet(const QString& fieldLabel, NameSubmit submit, const QString& submitText,
               const QString& title, NameSheetOptions options)
        : ModSheet(title), _submitStep(std::move(submit)), _options(std::move(options)) {
        setObjectName(QStringLiteral("name-sheet"));
        if (_options.subtitle) {
            auto* subtitle = new QLabel(_options.subtitle->toUpper());
            subtitle->setObjectName(QStringLiteral("name-subtitle"));
            subtitle->setTextFormat(Qt::PlainText);
            subtitle->setWordWrap(true);
            monoStyle(11, QColor::fromRgba(palette::muted), 1.5).applyTo(subtitle);
            addBody(subtitle, 6);
        }
        auto* label = new QLabel(fieldLabel);
        label->setObjectName(QStringLiteral("name-label"));
        TextStyle{faceFont(outfitFamilies, 12.5), QColor::fromRgba(palette::muted)}.applyTo(label);
        addBody(label, 16);
        _name = new QLineEdit;
        _name->setObjectName(QStringLiteral("name-field"));
        _name->setAccessibleName(fieldLabel);
        _name->setPlaceholderText(_options.placeholder);
        // Ten more than allowed, so that an over-long name can be typed and then refused.
        _name->setMaxLength(_options.maxLength + 10);
        _name->setText(_options.initial);
        connect(_name, &QLineEdit::textEdited, this, [this](const QString& typed) {
            if (!_options.slugify) return;
            const QString cleaned = _clean(typed);
            if (cleaned == typed) return;
            _name->setText(cleaned);
            _name->setCursorPosition(int(_name->text().size()));
        });
        connect(_name, &QLineEdit::returnPressed, this, [this] { _submit(); });
        addBody(_name, 6);

        if (_options.categories) {
            auto* caption = new QLabel(QStringLiteral("Category"));
            TextStyle{faceFont(outfitFamilies, 12.5), QColor::fromRgba(palette::muted)}.applyTo(
                caption);
            addBody(caption, 14);
            _categoryBox = new QComboBox;
            _categoryBox->setObjectName(QStringLiteral("name-category"));
            _categoryBox->setAccessibleName(QStringLiteral("Category"));
            _categoryBox->addItem(QStringLiteral("No category"), QString());
            for (const QString& name : std::as_const(*_options.categories))
                _categoryBox->addItem(name, name);
            _category = _options.initialCategory;
            const int at = _categoryBox->findData(_category);
            _categoryBox->setCurrentIndex(at < 0 ? 0 : at);
            connect(_categoryBox, &QComboBox::currentIndexChanged, this, [this](int index) {
                _category = index < 0 ? QString() : _categoryBox->itemData(index).toString();
            });
            addBody(_categoryBox, 6);
        }

        auto* cancel = sheetButton(QStringLiteral("name-cancel"), QStringLiteral("Cancel"), "text");
        connect(cancel, &QPushButton::clicked, this, [this] { closeSheet(this); });
        addAction(cancel);
        _button = filledBusyButton(QStringLiteral("name-submit"), submitText);
        connect(_button, &QPushButton::clicked, this, [this] { _submit(); });
        addAction(_button);
    }

    void focusField() { _name->setFocus(Qt::PopupFocusReason); }

private:
    NameSubmit _submitStep;
    NameSheetOptions _options;
    QLineEdit* _name;
    QComboBox* _categoryBox = nullptr;
    QString _category;
    BusyButton* _button;

    QCoro::Task<> _submit() {
        if (busy()) co_return;
        const QString typed = _options.slugify ? _clean(_name->text()) : _name->text();
        const QString name = trimWhite(typed);
        if (name.isEmpty() && !_options.allowEmpty) {
            setError(QStringLiteral("Give it a name."));
            co_return;
        }
        if (name.size() > _options.maxLength) {
            setError(QStringLiteral("Keep it to %1 characters.").arg(_options.maxLength));
            co_return;
        }
        setBusy(true);
        setError(std::nullopt);
        // A copy: the step and its captures live on should the sheet go meanwhile.
        NameSubmit step = _submitStep;
        auto got = co_await loadFor(this, step(name, _category));
        // A sheet closed meanwhile is only waiting to go.
        if (got.gone() || !stillOpen(this)) co_return;
        setBusy(false);
        const std::optional<QString> error = got ? *got : got.error();
        if (!error) {
            closeSheet(this);
            co_return;
        }
        setError(error);
    }
};

MenuAction entry(const char* key, const char* icon, const QString& label, bool danger,
                 std::function<QCoro::Task<>()> action) {
    return MenuAction{QLatin1String(key), QLatin1String(icon), label, danger, std::move(action)};
}

// Asks, then runs the deletion, whatever became of the place the menu came from.
QCoro::Task<> confirmThen(QPointer<QWidget> context, QString title, QString body, QString confirm,
                          std::function<QCoro::Task<std::optional<QString>>()> deletion) {
    ConfirmOptions options;
    options.confirm = confirm;
    options.danger = true;
    QWidget* asker = context;
    const AskedFrom asked(asker);
    const bool yes = co_await askConfirm(asker, title, body, options);
    if (!yes) co_return;
    QCoro::Task<std::optional<QString>> operation = deletion();
    co_await _report(asked.get(), std::move(operation));
}

}  // namespace

// ---- The name sheet ------------------------------------------------------------------

QString _clean(const QString& text) {
    const QString lowered = text.toLower();
    QString out;
    out.reserve(lowered.size());
    bool inBlanks = false;
    for (const QChar c : lowered) {
        if (isWhite(c.unicode())) {
            if (!inBlanks) out += QLatin1Char('-');
            inBlanks = true;
        } else {
            out += c;
            inBlanks = false;
        }
    }
    qsizetype hashes = 0;
    while (hashes < out.size() && out[hashes] == QLatin1Char('#')) ++hashes;
    return out.mid(hashes);
}

QCoro::Task<> showNameDialog(QWidget* context, QString fieldLabel, NameSubmit submit,
                             QString submitText, QString title, NameSheetOptions options) {
    auto* sheet =
        new _NameSheet(fieldLabel, std::move(submit), submitText, title, std::move(options));
    QPointer<_NameSheet> shown(sheet);
    QCoro::Task<QVariant> closed = openSheet(context, sheet);
    if (stillOpen(shown)) shown->focusField();
    co_await closed;
}

// ---- Naming steps ---------------------------------------------------------------------

QStringList _categoryNames(const AppState& state, const ServerDef& server) {
    QStringList names;
    for (const ViewCategory& c : state.viewOf(server).categories) names.append(c.name);
    return names;
}

QCoro::Task<> createTextChannel(QWidget* context, AppState& state, ServerDef server,
                                QString category) {
    QPointer<AppState> st(&state);
    NameSheetOptions options;
    if (!category.isEmpty()) options.subtitle = QStringLiteral("in ") + category;
    options.placeholder = QStringLiteral("new-channel");
    options.maxLength = 60;
    options.slugify = true;
    options.categories = _categoryNames(state, server);
    options.initialCategory = category;
    const NameSubmit submit = [st, server](QString name,
                                           QString chosen) -> QCoro::Task<std::optional<QString>> {
        if (!st) co_return signedOut;
        co_return co_await st->createTextChannel(server, name, chosen);
    };
    const QString label = QStringLiteral("Channel name");
    const QString button = QStringLiteral("Create channel");
    const QString title = QStringLiteral("Create Text Channel");
    co_await showNameDialog(context, label, submit, button, title, options);
}

QCoro::Task<> createCategory(QWidget* context, AppState& state, ServerDef server) {
    QPointer<AppState> st(&state);
    NameSheetOptions options;
    options.placeholder = QStringLiteral("New Category");
    options.maxLength = 40;
    const NameSubmit submit = [st, server](QString name,
                                           QString) -> QCoro::Task<std::optional<QString>> {
        if (!st) co_return signedOut;
        co_return co_await st->createCategory(server, name);
    };
    const QString label = QStringLiteral("Category name");
    const QString button = QStringLiteral("Create category");
    const QString title = QStringLiteral("Create Category");
    co_await showNameDialog(context, label, submit, button, title, options);
}

QCoro::Task<> createVoiceChannel(QWidget* context, AppState& state, ServerDef server,
                                 QString category) {
    QPointer<AppState> st(&state);
    NameSheetOptions options;
    if (!category.isEmpty()) options.subtitle = QStringLiteral("in ") + category;
    options.placeholder = QStringLiteral("Voice");
    options.maxLength = 80;
    options.categories = _categoryNames(state, server);
    options.initialCategory = category;
    const NameSubmit submit = [st, server](QString name,
                                           QString chosen) -> QCoro::Task<std::optional<QString>> {
        if (!st) co_return signedOut;
        co_return co_await st->createVoiceChannel(server, name, chosen);
    };
    const QString label = QStringLiteral("Channel name");
    const QString button = QStringLiteral("Create channel");
    const QString title = QStringLiteral("Create Voice Channel");
    co_await showNameDialog(context, label, submit, button, title, options);
}

QCoro::Task<> openServerSettings(QWidget* context, AppState& state, ServerDef server) {
    if (!context) co_return;
    QWidget* page = new ServerSettingsScreen(state, std::move(server));
    const RouteSettings settings(QStringLiteral("server-settings"));
    co_await openPage(context, page, settings);
}

// ---- Menus ---------------------------------------------------------------------------

QList<MenuAction> serverMenuEntries(QWidget* context, AppState& state, const ServerDef& server) {
    QPointer<QWidget> ctx(context);
    QPointer<AppState> st(&state);
    const bool manage = state.canManage(server);
    QList<MenuAction> out;
    if (state.can(QStringLiteral("reports.view")) || manage) {
        out << entry("srv-settings", "settings", QStringLiteral("Server Settings"), false,
                     [ctx, st, server]() -> QCoro::Task<> {
                         if (st) co_await openServerSettings(ctx, *st, server);
                     });
    }
    if (manage) {
        out << entry("srv-create-channel", "add", QStringLiteral("Create Channel"), false,
                     [ctx, st, server]() -> QCoro::Task<> {
                         const QString none;
                         if (st) co_await createTextChannel(ctx, *st, server, none);
                     });
        out << entry("srv-create-voice", "volume_up", QStringLiteral("Create Voice Channel"), false,
                     [ctx, st, server]() -> QCoro::Task<> {
                         const QString none;
                         if (st) co_await createVoiceChannel(ctx, *st, server, none);
                     });
        out << entry("srv-create-category", "create_new_folder", QStringLiteral("Create Category"),
                     false, [ctx, st, server]() -> QCoro::Task<> {
                         if (st) co_await createCategory(ctx, *st, server);
                     });
    }
    const QString slug = server.slug;
    out << entry("srv-copy-id", "badge", QStringLiteral("Copy Server ID"), false,
                 [ctx, slug]() -> QCoro::Task<> {
                     const QString copied = QStringLiteral("Server ID copied");
                     co_await copyText(ctx, slug, copied);
                 });
    return out;
}

QList<MenuAction> categoryMenuEntries(QWidget* context, AppState& state, const ServerDef& server,
                                      const ViewCategory& category) {
    QPointer<QWidget> ctx(context);
    QPointer<AppState> st(&state);
    const bool manage = state.canManage(server);
    const bool collapsed = state.isCollapsed(server, category);
    const QString name = category.name;
    QList<MenuAction> out;
    out << entry("cat-read", "done_all", QStringLiteral("Mark as Read"), false,
                 [st, server, category]() -> QCoro::Task<> {
                     for (const ViewChannel& c : category.channels) {
                         if (!st) co_return;
                         const std::optional<ChannelNarrow> narrow = st->channel(server, c.topic);
                         if (narrow) co_await st->markReadIn(*narrow);
                     }
                 });
    out << entry(
        "cat-collapse", collapsed ? "expand_more" : "expand_less",
        collapsed ? QStringLiteral("Expand Category") : QStringLiteral("Collapse Category"), false,
        [st, server, category]() -> QCoro::Task<> {
            if (st) st->toggleCollapsed(server, category);
            co_return;
        });
    out << entry("cat-collapse-all", "unfold_less", QStringLiteral("Collapse All Categories"),
                 false, [st, server]() -> QCoro::Task<> {
                     if (st) st->collapseAll(server);
                     co_return;
                 });
    if (!manage) return out;
    out << entry("cat-create-voice", "volume_up", QStringLiteral("Create Voice Channel"), false,
                 [ctx, st, server, name]() -> QCoro::Task<> {
                     if (st) co_await createVoiceChannel(ctx, *st, server, name);
                 });
    if (category.roomsOnly) return out;
    out << entry("cat-create", "add", QStringLiteral("Create Text Channel"), false,
                 [ctx, st, server, name]() -> QCoro::Task<> {
                     if (st) co_await createTextChannel(ctx, *st, server, name);
                 });
    out << entry("cat-edit", "edit", QStringLiteral("Edit Category"), false,
                 [ctx, st, server, name]() -> QCoro::Task<> {
                     NameSheetOptions options;
                     options.subtitle = name;
                     options.initial = name;
                     options.maxLength = 40;
                     const NameSubmit submit = [st, server, name](
                                                   QString newName,
                                                   QString) -> QCoro::Task<std::optional<QString>> {
                         if (!st) co_return signedOut;
                         co_return co_await st->renameCategory(server, name, newName);
                     };
                     const QString label = QStringLiteral("Category name");
                     const QString button = QStringLiteral("Save changes");
                     const QString title = QStringLiteral("Edit Category");
                     co_await showNameDialog(ctx, label, submit, button, title, options);
                 });
    for (const bool up : {true, false}) {
        out << entry(up ? "cat-up" : "cat-down", up ? "arrow_upward" : "arrow_downward",
                     up ? QStringLiteral("Move Up") : QStringLiteral("Move Down"), false,
                     [ctx, st, server, name, up]() -> QCoro::Task<> {
                         if (!st) co_return;
                         QCoro::Task<std::optional<QString>> move =
                             st->moveCategory(server, name, up);
                         co_await _report(ctx, std::move(move));
                     });
    }
    out << entry("cat-delete", "delete", QStringLiteral("Delete Category"), true,
                 [ctx, st, server, name]() -> QCoro::Task<> {
                     const QString title = QStringLiteral("Delete Category");
                     const QString body = QStringLiteral("Are you sure you want to delete ") +
                                          name +
                                          QStringLiteral(
                                              "? Its channels stay, without a "
                                              "category. This cannot be undone.");
                     const QString confirm = QStringLiteral("Delete category");
                     const std::function<QCoro::Task<std::optional<QString>>()> deletion =
                         [st, server, name]() -> QCoro::Task<std::optional<QString>> {
                         if (!st) co_return signedOut;
                         co_return co_await st->deleteCategory(server, name);
                     };
                     co_await confirmThen(ctx, title, body, confirm, deletion);
                 });
    return out;
}

QList<MenuAction> channelMenuEntries(QWidget* context, AppState& state, const ServerDef& server,
                                     const ChannelNarrow& narrow, const ViewChannel& channel,
                                     const std::optional<ViewCategory>& category) {
    QPointer<QWidget> ctx(context);
    QPointer<AppState> st(&state);
    const bool manage = state.canManage(server);
    const bool muted = state.isMuted(narrow);
    const QString topic = channel.topic;
    QList<MenuAction> out;
    out << entry("ch-mute", muted ? "notifications_active" : "notifications_off",
                 muted ? QStringLiteral("Unmute channel") : QStringLiteral("Mute channel"), false,
                 [ctx, st, narrow, muted]() -> QCoro::Task<> {
                     if (!st) co_return;
                     QCoro::Task<std::optional<QString>> mute = st->muteChannel(narrow, !muted);
                     co_await _report(ctx, std::move(mute));
                 });
    out << entry("ch-read", "done_all", QStringLiteral("Mark as read"), false,
                 [st, narrow]() -> QCoro::Task<> {
                     if (st) co_await st->markReadIn(narrow);
                 });
    if (!manage) return out;
    const QString home = category ? category->name : QString();
    out << entry("ch-edit", "edit", QStringLiteral("Edit Channel"), false,
                 [ctx, st, server, topic, home]() -> QCoro::Task<> {
                     if (!st) co_return;
                     NameSheetOptions options;
                     options.subtitle = QStringLiteral("#") + topic;
                     options.initial = topic;
                     options.maxLength = 60;
                     options.slugify = true;
                     options.categories = _categoryNames(*st, server);
                     options.initialCategory = home;
                     const NameSubmit submit =
                         [st, server, topic](
                             QString name, QString chosen) -> QCoro::Task<std::optional<QString>> {
                         if (!st) co_return signedOut;
                         co_return co_await st->editTextChannel(server, topic, name, chosen);
                     };
                     const QString label = QStringLiteral("Channel name");
                     const QString button = QStringLiteral("Save changes");
                     const QString title = QStringLiteral("Edit Channel");
                     co_await showNameDialog(ctx, label, submit, button, title, options);
                 });
    for (const bool up : {true, false}) {
        out << entry(up ? "ch-up" : "ch-down", up ? "arrow_upward" : "arrow_downward",
                     up ? QStringLiteral("Move Up") : QStringLiteral("Move Down"), false,
                     [ctx, st, server, topic, up]() -> QCoro::Task<> {
                         if (!st) co_return;
                         QCoro::Task<std::optional<QString>> move =
                             st->moveChannel(server, topic, up);
                         co_await _report(ctx, std::move(move));
                     });
    }
    out << entry("ch-delete", "delete", QStringLiteral("Delete Channel"), true,
                 [ctx, st, server, topic]() -> QCoro::Task<> {
                     const QString title = QStringLiteral("Delete Channel");
                     const QString body =
                         QStringLiteral("Are you sure you want to delete #") + topic +
                         QStringLiteral("? Its messages are deleted too. This cannot be undone.");
                     const QString confirm = QStringLiteral("Delete channel");
                     const std::function<QCoro::Task<std::optional<QString>>()> deletion =
                         [st, server, topic]() -> QCoro::Task<std::optional<QString>> {
                         if (!st) co_return signedOut;
                         co_return co_await st->deleteTextChannel(server, topic);
                     };
                     co_await confirmThen(ctx, title, body, confirm, deletion);
                 });
    return out;
}

QCoro::Task<> showServerMenu(QWidget* context, AppState& state, ServerDef server) {
    const QList<MenuAction> entries = serverMenuEntries(context, state, server);
    const QString title = server.name;
    co_await showActions(context, title, entries);
}

QCoro::Task<> showCategoryMenu(QWidget* context, AppState& state, ServerDef server,
                               ViewCategory category) {
    const QList<MenuAction> entries = categoryMenuEntries(context, state, server, category);
    const QString title = category.name;
    co_await showActions(context, title, entries);
}

QCoro::Task<> showChannelMenu(QWidget* context, AppState& state, ServerDef server,
                              ViewChannel channel, std::optional<ViewCategory> category) {
    const std::optional<ChannelNarrow> narrow = state.channel(server, channel.topic);
    if (!narrow) co_return;
    const QList<MenuAction> entries =
        channelMenuEntries(context, state, server, *narrow, channel, category);
    const QString title = QStringLiteral("#") + channel.topic;
    co_await showActions(context, title, entries);
}

}  // namespace zendrel
