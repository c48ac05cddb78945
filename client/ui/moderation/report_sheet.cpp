/*
 * Shows a sheet in which a member picks a category, may add an explanation and sends a report
 * about another member or one of their messages. showReportDialog opens the sheet first and then
 * has it load the categories, so the sheet is up without chips until the answer comes. Clicking a
 * chip fills _chosen, which makes the send button ready, and send packs the fields into one JSON
 * request. AppState carries both calls; the sheet holds it through a QPointer because it may be
 * gone by the time it is needed.
 */
#include "ui/moderation/report_sheet.h"

#include "data/models.h"
#include "data/moderation_models.h"
#include "data/text_util.h"
#include "ui/common/mod_sheets.h"
#include "ui/kit/flow_layout.h"
#include "ui/kit/frame.h"
#include "ui/kit/load.h"
#include "ui/kit/theme.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QJsonArray>
#include <QLabel>
#include <QPointer>
#include <QVBoxLayout>

namespace zendrel {

namespace {

const QString categoriesPath = QStringLiteral("/api/reports/categories");
const QString userReportsPath = QStringLiteral("/api/reports");
constexpr qsizetype previewLength = 160;

// Without a format argument QColor::name() gives #rrggbb, so the alpha of the colour is dropped.
QString cssColour(QRgb v) {
    return QColor::fromRgba(v).name();
}

class _ReportSheet : public ModSheet {
public:
    _ReportSheet(AppState& state, QString name, qint64 userId, std::optional<QString> where,
                 std::optional<QString> messageBody)
        : ModSheet(QStringLiteral("Report to moderators")),
          _state(&state),
          _userId(userId),
          _where(std::move(where)),
          _message(std::move(messageBody)) {
        setObjectName(QStringLiteral("report-sheet"));

        // The label shows rich text, so the name and the place are escaped; otherwise a name with
        // a tag in it would be read as markup. Colour and name go into one arg call, which fills
        // both in a single pass, so a "%1" inside a name stays as it is.
        QString line = QStringLiteral("Reporting <span style=\"color: %1;\">%2</span>")
                           .arg(cssColour(palette::text), name.toHtmlEscaped());
        if (_where) {
            line += QStringLiteral("<span style=\"color: %1;\"> · %2</span>")
                        .arg(cssColour(palette::dim), _where->toHtmlEscaped());
        }
        auto* who = new QLabel(line);
        who->setObjectName(QStringLiteral("report-who"));
        who->setTextFormat(Qt::RichText);
        who->setWordWrap(true);
        TextStyle{faceFont(outfitFamilies, 14), QColor::fromRgba(palette::muted)}.applyTo(who);
        addBody(who, 6);

        addBody(sheetCaption(QStringLiteral("WHAT HAPPENED")), 16);
        _chips = new QWidget;
        _chips->setObjectName(QStringLiteral("report-categories"));
        auto* flow = new FlowLayout(_chips, 8, 8);
        flow->setContentsMargins(0, 0, 0, 0);
        _group = new QButtonGroup(_chips);
        _group->setExclusive(true);
        addBody(_chips, 8);

        _explanation =
            new TextArea(QStringLiteral("report-explanation"), QString(),
                         QStringLiteral("Anything a moderator should know (optional)"), 2, 5);
        addBody(_explanation, 14);

        if (hasMessage()) {
            auto* include = new QCheckBox(QStringLiteral("Include the reported message"));
            include->setObjectName(QStringLiteral("report-include"));
            // Checked before toggled is connected, so the handler does not hear this change.
            // _include therefore has to start as true on its own.
            include->setChecked(true);
            connect(include, &QCheckBox::toggled, this, [this](bool on) { _include = on; });
            addBody(include, 12);
            QLabel* quoted =
                sheetText(QLatin1Char('"') + quotedPreview(*_message) + QLatin1Char('"'), nullptr,
                          palette::muted);
            quoted->setObjectName(QStringLiteral("report-quote"));
            quoted->setContentsMargins(26, 0, 0, 0);
            addBody(quoted, 4);
        }

        QLabel* note = sheetText(QStringLiteral("Only what is shown here is sent. Moderators "
                                                "cannot read your other messages."),
                                 nullptr, palette::dim);
        note->setObjectName(QStringLiteral("report-note"));
        addBody(note, 14);

        auto* cancel =
            sheetButton(QStringLiteral("report-cancel"), QStringLiteral("Cancel"), "text");
        connect(cancel, &QPushButton::clicked, this, [this] { closeSheet(this); });
        addAction(cancel);
        lockWhileBusy(cancel);
        _send = filledBusyButton(QStringLiteral("report-send"), QStringLiteral("Send report"),
                                 nullptr, QStringLiteral("Sending…"));
        // Not ready until a chip is clicked, since a report needs a category.
        _send->setReady(false);
        connect(_send, &QPushButton::clicked, this, [this] { send(); });
        addAction(_send);
    }

    // Loads the categories once the sheet is up.
    QCoro::Task<> load() {
        if (!_state) co_return;
        auto got = co_await loadFor(this, _state->biCall(QByteArray("GET"), categoriesPath));
        // The sheet may have been closed during the wait, so its members are touched only after
        // this test.
        if (got.gone() || !stillOpen(this)) co_return;
        // Whether the answer is in, for whoever waits on it.
        setProperty("loaded", true);
        // After a failure there are no chips, so _chosen stays empty and send returns at once.
        if (got.failed()) {
            setError(got.error());
            co_return;
        }
        showCategories(reportCategoriesFromJson(*got));
    }

private:
    QPointer<AppState> _state;
    qint64 _userId;
    std::optional<QString> _where;
    std::optional<QString> _message;
    // Key of the clicked category, empty until then. send tests it, so it must be set together
    // with the button's ready state.
    QString _chosen;
    bool _include = true;
    QWidget* _chips;
    QButtonGroup* _group;
    TextArea* _explanation;
    BusyButton* _send;

    // A message of nothing but blanks counts as none. The constructor and send both ask here, so a
    // message goes out only if its quote and checkbox were on the sheet.
    bool hasMessage() const { return _message && !trimWhite(*_message).isEmpty(); }

    void showCategories(const QStringList& keys) {
        for (const QString& key : keys) {
            QPushButton* chip =
                choiceChip(QStringLiteral("category-") + key, conductLabel(key), _chips);
            _group->addButton(chip);
            _chips->layout()->addWidget(chip);
            chip->show();
            // The key is captured by value because the chip outlives the list it came from. An
            // empty key would leave the button not ready.
            connect(chip, &QPushButton::clicked, this, [this, key] {
                _chosen = key;
                _send->setReady(!_chosen.isEmpty());
            });
        }
        fitLater();
    }

    void send() {
        // Three cases end here: no category yet, a send still running, and an AppState that is
        // gone.
        if (_chosen.isEmpty() || busy() || !_state) return;
        QJsonObject request{{"target_user_id", _userId}, {"category", _chosen}};
        putText(request, QStringLiteral("explanation"), _explanation->text());
        if (_where) putText(request, QStringLiteral("context"), *_where);
        request.insert(QStringLiteral("source_service"), QStringLiteral("kvx"));
        // The evidence array is part of the request even when it stays empty, as it does for a
        // report without a message or with the box unticked.
        QJsonArray evidence;
        // The whole message goes, not the shortened preview.
        if (_include && hasMessage()) {
            evidence.append(QJsonObject{{"kind", QStringLiteral("message")}, {"body", *_message}});
        }
        request.insert(QStringLiteral("evidence"), evidence);
        // The task gets its own copies of the pointer and the finished request, so it does not
        // read the sheet's fields while it waits and later edits cannot change what is sent.
        QPointer<AppState> state = _state;
        work([state, request]() -> QCoro::Task<SheetDone> {
            const QByteArray post("POST");
            const std::optional<QJsonObject> body = request;
            const QJsonObject answer = co_await state->biCall(post, userReportsPath, body);
            co_return SheetDone{QStringLiteral("Report sent. Reference #") +
                                    reportReferenceFromJson(answer) + QLatin1Char('.'),
                                QVariant()};
        });
    }
};

}  // namespace

// QCoro tasks start at once, so openSheet has begun before load runs. The QPointer covers a sheet
// that is already gone by then. The task of load is not awaited; it runs beside the open sheet,
// and the caller resumes when the sheet closes.
QCoro::Task<> showReportDialog(QWidget* context, AppState& state, QString name, qint64 userId,
                               std::optional<QString> where, std::optional<QString> messageBody) {
    auto* sheet = new _ReportSheet(state, name, userId, where, messageBody);
    QPointer<_ReportSheet> shown(sheet);
    QCoro::Task<QVariant> closed = openSheet(context, sheet);
    if (stillOpen(shown)) shown->load();
    co_await closed;
}

QString conductLabel(const QString& key) {
    // Built once, on the first call, and shared by later ones. A key without an entry still gets a
    // readable label: "self_harm" would show as "self harm".
    static const QHash<QString, QString> labels{
        {QStringLiteral("harassment"), QStringLiteral("Harassment")},
        {QStringLiteral("threats"), QStringLiteral("Threats of violence")},
        {QStringLiteral("hate_speech"), QStringLiteral("Targeted hate")},
        {QStringLiteral("sexual_content_involving_minors"),
         QStringLiteral("Sexual content involving minors")},
        {QStringLiteral("cheating"), QStringLiteral("Cheating")},
        {QStringLiteral("exploitation"), QStringLiteral("Exploitation or scamming")},
        {QStringLiteral("spam"), QStringLiteral("Spam")},
        {QStringLiteral("impersonation"), QStringLiteral("Impersonation")},
        {QStringLiteral("other"), QStringLiteral("Something else")},
    };
    const auto it = labels.constFind(key);
    if (it != labels.constEnd()) return *it;
    QString shown = key;
    return shown.replace(QLatin1Char('_'), QLatin1Char(' '));
}

// Lengths are in UTF-16 units. A message of 160 comes back unchanged; one of 161 is cut and gets
// the ellipsis on top.
QString quotedPreview(const QString& message) {
    if (message.size() <= previewLength) return message;
    return cutUtf16(message, previewLength) + QStringLiteral("…");
}

}  // namespace zendrel
