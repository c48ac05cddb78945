#pragma once

// The pages about how the member shows to others: the chat status (an
// emoji, a short text, away) and the name colour and effect their rank unlocks.

#include "ui/kit/member_input.h"
#include "ui/settings/settings_screen.h"

#include <QCoroTask>
#include <QList>
#include <QString>

#include <optional>

class QLineEdit;
class QPushButton;

namespace zendrel {

class Switch;

// ---- Status -------------------------------------------------------------------------------

struct StatusPreset {
    QString emojiName;
    QString emojiCode;
    QString text;
};
const QList<StatusPreset>& statusPresets();

// The status text is at most this many UTF-16 units.
constexpr qsizetype statusMaxLength = 60;
// The text cut to the limit without splitting a surrogate pair.
QString _limitStatus(const QString& text);

class StatusPage : public _StatePage {
    Q_OBJECT

public:
    explicit StatusPage(QWidget* context);

    QString emojiName() const { return _emojiName; }
    QString emojiCode() const { return _emojiCode; }
    bool away() const { return _away; }
    QLineEdit* textField() const { return _field; }

    QCoro::Task<> _save(bool clear = false);

protected:
    void rebuild() override;

private:
    QLineEdit* _field;
    QLabel* _counter;
    QPushButton* _emoji;
    Switch* _awaySwitch;
    QString _emojiName;
    QString _emojiType;
    QString _pictureUrl;
    QString _emojiCode;
    QPushButton* _saveButton;
    QPushButton* _clearButton;
    bool _away = false;
    bool _filled = false;
    bool _saving = false;

    void setSaving(bool saving);
    void showEmoji();
    QCoro::Task<> chooseEmoji();
};

// ---- Name & Rank ------------------------------------------------------------------------

// The chip orders of name colours and name effects.
const QStringList& colourKeys();
const QStringList& effectKeys();
// "DARK_AQUA" reads "Dark aqua".
QString chipLabel(const QString& key);
// Whether the picks differ from what the cosmetics have chosen.
bool rankSaveEnabled(const MyCosmetics& cosmetics, const std::optional<QString>& colour,
                     const std::optional<QString>& effect);

class NameRankPage : public _StatePage, public MemberInput {
    Q_OBJECT

public:
    explicit NameRankPage(QWidget* context);
    // A colour or effect picked and not saved is the member's.
    bool holdsMemberInput() const override;

    const std::optional<MyCosmetics>& cosmetics() const { return _cosmetics; }
    const std::optional<QString>& colour() const { return _colour; }
    const std::optional<QString>& effect() const { return _effect; }
    const std::optional<QString>& error() const { return _error; }

protected:
    void rebuild() override;

private:
    std::optional<MyCosmetics> _cosmetics;
    std::optional<QString> _colour;
    std::optional<QString> _effect;
    std::optional<QString> _error;
    bool _saving = false;

    QCoro::Task<> load();
    QCoro::Task<> save();
    void pick(bool colour, const QString& key);
};

}  // namespace zendrel
