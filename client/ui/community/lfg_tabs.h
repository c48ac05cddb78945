#pragma once

// The play-together screen's second and third tabs: who is open to playing
// what, and the games members ask the network to host.

#include "ui/kit/state_screen.h"

#include <QCoroTask>
#include "data/lfg_models.h"

#include <QJsonObject>
#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class QPushButton;

namespace zendrel {

class AppState;
class KeyedList;

// "until 23:00", "until 01:30 tomorrow"; none without an expiry.
std::optional<QString> lfgUntil(const LfgOpen& entry, qint64 nowMs);
// The detail line of an open-to-play entry, mine or someone else's.
QString lfgOpenLine(const LfgOpen& entry, qint64 nowMs);
QString lfgOpenLine(const QJsonObject& entry, qint64 nowMs);

// Takes the outcome of a change typed in a dialog that stays up until the
// service took it: closes the dialog after a success, shows the error in it
// (with everything typed) after a refusal. False when the dialog had closed
// meanwhile, so that the tab tells the outcome instead.
using DialogOutcome = std::function<bool(const std::optional<QString>& error)>;

// Key "lfg-open-tab".
class _OpenToPlayTab : public StateScreen {
    Q_OBJECT

public:
    _OpenToPlayTab(AppState& state, QWidget* parent = nullptr);
    bool busy() const { return _busy; }
    // The add flow after the game picker answered game: its dialog over
    // context, whether or not tab is still there.
    static QCoro::Task<> addFor(AppState& state, QPointer<_OpenToPlayTab> tab, QWidget* context,
                                QString game);

protected:
    void rebuild() override;
    void resizeEvent(QResizeEvent* event) override;

private:
    AppState& _state;
    bool _busy = false;
    QPushButton* _add;
    QWidget* _cards;
    // What the cards were made from.
    struct Shown {
        QList<LfgOpen> entries;
        QStringList lines;
        bool busy = false;
        bool operator==(const Shown&) const = default;
    };
    std::optional<Shown> _shown;

    QCoro::Task<> add();
    // Sends the add dialog's entry whether or not tab is still there; the
    // dialog, while open, takes the outcome, else a refusal is toasted at toastAt.
    static QCoro::Task<> put(AppState& state, QPointer<_OpenToPlayTab> tab,
                             QPointer<QWidget> toastAt, QJsonObject payload, DialogOutcome dialog);
    QCoro::Task<> remove(QString game);
};

// The game picker: the hosted and suggested games, or one typed; none when
// the dialog closes without a choice.
QCoro::Task<std::optional<QString>> _askGame(QWidget* context, AppState& state);

// A status of a game request as label and colour.
struct LfgStatusLook {
    QString label;
    QRgb color = 0;
    bool operator==(const LfgStatusLook&) const = default;
};
LfgStatusLook lfgStatus(const QString& status);
// The detail line of a game request.
QString lfgRequestLine(const LfgProposal& proposal);
QString lfgRequestLine(const QJsonObject& proposal);
// The players field: the whole number typed, else null.
QJsonValue lfgPlayers(const QString& text);

// Key "lfg-requests-tab". Loads its own list when first shown.
class _RequestsTab : public QWidget {
    Q_OBJECT

public:
    _RequestsTab(AppState& state, QWidget* parent = nullptr);
    bool busy() const { return _busy; }
    const std::optional<QList<LfgProposal>>& requests() const { return _requests; }
    const std::optional<QString>& error() const { return _error; }
    QCoro::Task<> load();

protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    AppState& _state;
    std::optional<QList<LfgProposal>> _requests;
    QStringList _statuses;
    std::optional<QString> _error;
    bool _busy = false;
    bool _loadedOnce = false;
    QPushButton* _ask;
    QLabel* _errorLine;
    QWidget* _spinner;
    QLabel* _empty;
    QWidget* _cards;

    void refresh();
    void ask();
    // Sends a change whether or not tab is still there. dialog, when given,
    // takes the outcome first; the rest is toasted from the tab while it is
    // open, else at toastAt (none for a change the tab started). The tab, when
    // still there, loads its list again after a success.
    static QCoro::Task<> change(AppState& state, QPointer<_RequestsTab> tab,
                                QPointer<QWidget> toastAt, QByteArray method, QString path,
                                QJsonObject body, QString done, DialogOutcome dialog = {});
    // change on "/api/proposals/<id><rest>"; an id that can be no path
    // segment is toasted, and nothing is sent.
    QCoro::Task<> changeProposal(QByteArray method, QString id, QString rest, QJsonObject body,
                                 QString done);
};

}  // namespace zendrel
