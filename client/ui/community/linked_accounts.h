#pragma once

// The member's accounts on the game platforms, which the game servers check
// to let them in: one field per platform, saved when changed.

#include "data/game_panel_models.h"
#include "state/app_state.h"
#include "ui/common/titled_page.h"

#include <QCoroTask>
#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QPointer>

class QLabel;
class QLineEdit;
class QPushButton;
class QVBoxLayout;

namespace zendrel {

// A platform's state badge: word and colour.
struct LinkedBadge {
    QString word;
    QRgb color;
};
LinkedBadge linkedBadge(const QString& input, const QString& resolved);

// The fields whose trimmed text differs from the stored input, in catalogue
// order: key to trimmed text. A key without a field counts as empty.
QList<std::pair<QString, QString>> changedFields(const QList<LinkPlatform>& catalogue,
                                                 const QHash<QString, LinkedAccount>& platforms,
                                                 const QHash<QString, QString>& texts);
QList<std::pair<QString, QString>> changedFields(const QJsonArray& catalogue,
                                                 const QJsonObject& platforms,
                                                 const QHash<QString, QString>& texts);

class LinkedAccountsScreen : public TitledPage {
    Q_OBJECT

public:
    explicit LinkedAccountsScreen(AppState& state, QWidget* parent = nullptr);

    QCoro::Task<> _load();
    QCoro::Task<> _save();
    QList<std::pair<QString, QString>> _changed() const;

    bool loading() const { return _loading; }
    bool saving() const { return _saving; }
    bool saved() const { return _saved; }
    // The service's words about each field it refused, by platform key.
    const QHash<QString, QString>& fieldErrors() const { return _errors; }

private:
    struct Block {
        QLabel* badge = nullptr;
        QLabel* error = nullptr;
        QLabel* resolved = nullptr;
    };

    AppState& _state;
    QList<LinkPlatform> _catalogue;
    QHash<QString, LinkedAccount> _platforms;
    QHash<QString, QLineEdit*> _fields;
    QHash<QString, Block> _blocks;
    QHash<QString, QString> _errors;
    bool _loading = true;
    bool _saving = false;
    bool _saved = false;
    QString _loadError;

    QLabel* _status;
    QWidget* _list = nullptr;
    QPushButton* _saveButton = nullptr;
    QLabel* _savedText = nullptr;
    QLabel* _unsavedText = nullptr;

    void build();
    void _changedText();
    QWidget* _provider(const LinkPlatform& platform);
    void refresh();
};

}  // namespace zendrel
