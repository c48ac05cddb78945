#pragma once
// The screens model's openers of pages from elsewhere than the channel panel:
// Settings opened by its gear on the entry it shows by itself, with a page
// pushed from it; the moderation console's report and person, opened from
// Settings' pane and left by Back; Esc on the wide layout's top page; and
// play-together's Message. Part of test_screens_model.cpp, which includes it
// inside its namespace after its own steps: the steps use its world (Sut), its
// record of what was typed and its checks, and the model includes the headers
// they use (the linked accounts, the console's views, QKeyEvent) at its top.
//
// The world is Ada as a moderator, with one open report (#7, about Vex), the
// staff (Root, #6), her linked gaming accounts and Mira open to play.

const QStringList openersCapabilities{"reports.view", "reports.assign", "reports.dismiss",
                                      "history.view", "appeals.view"};

// Mira's entry on the "Open to play" tab: her "Message" is
// "lfg-open-message-3".
QJsonArray openToPlay() {
    return QJsonArray{QJsonObject{{"game", "Valorant"},
                                  {"note", "ranked tonight"},
                                  {"user", QJsonObject{{"id", "3"}, {"name", "Mira Chen"}}}}};
}

void serveOpeners(HomeWorld& w) {
    ModMe me;
    me.userId = ada;
    me.role = QStringLiteral("moderator");
    for (const QString& c : openersCapabilities) me.capabilities.insert(c);
    w.state().modMe = me;
    using Body = QJsonObject;
    using List = QJsonArray;
    w.f.account.on("GET", QStringLiteral("/api/mod/queue"),
                   HttpAnswer::json(Body{{"reports_open", 1}, {"appeals_pending", 0}}));
    const Body report{{"id", 7},         {"category", "harassment"}, {"status", "open"},
                      {"created_at", 1}, {"target_user_id", 42},     {"target_name", "Vex"}};
    w.f.account.on("GET", QStringLiteral("/api/mod/reports"),
                   HttpAnswer::json(Body{{"reports", List{report}}}));
    w.f.account.on("GET", QStringLiteral("/api/mod/reports/7"),
                   HttpAnswer::json(Body{{"report", report}}));
    w.f.account.on("GET", QStringLiteral("/api/mod/templates"),
                   HttpAnswer::json(Body{{"templates", List{}}}));
    w.f.account.on(
        "GET", QStringLiteral("/api/mod/roles"),
        HttpAnswer::json(
            Body{{"holders",
                  List{Body{{"zulip_user_id", 6}, {"full_name", "Root"}, {"role", "helper"}}}},
                 {"roles", List{"member", "helper"}},
                 {"can_grant", false}}));
    w.f.account.on(
        "GET", QStringLiteral("/api/mod/users/6"),
        HttpAnswer::json(
            Body{{"member", Body{{"full_name", "Root"}}}, {"role", "helper"}, {"active", List{}}}));
    w.f.account.on(
        "GET", QStringLiteral("/api/auth/community/profile"),
        HttpAnswer::json(
            Body{{"ok", true},
                 {"platform_catalogue", List{Body{{"key", "steam"}, {"label", "Steam"}},
                                             Body{{"key", "epic"}, {"label", "Epic Games"}}}},
                 {"platforms", Body{{"steam", Body{{"input", "ada"}, {"resolved", "7656"}}}}}}));
}

// Settings from the gear of the user panel, when the panel is on screen; it
// shows the Account entry by itself in the wide layout. False when the gear
// was not to be pressed.
bool openSettingsByGear(Sut& s) {
    if (dialogOf(s)) return false;
    QWidget* gear = s.w->shown(QStringLiteral("user-panel-settings"));
    // In the narrow layout the panel is under the pages open.
    if (!gear || !PageNavigator::isCurrent(gear)) return false;
    s.w->click(QStringLiteral("user-panel-settings"));
    RC_ASSERT(qobject_cast<SettingsScreen*>(s.pages()->currentPage()) != nullptr);
    return true;
}

// The gear, then on its own Account page (the narrow list's Account entry)
// Linked gaming accounts, and a name typed for Epic Games.
struct GearLinkedAccounts : Command {
    void run(const Model&, Sut& s) const override {
        if (!openSettingsByGear(s)) return;
        if (!s.wide() || !s.w->shown(QStringLiteral("account-page")))
            s.w->click(QStringLiteral("settings-account"));
        s.w->click(QStringLiteral("open-linked"));
        QLineEdit* epic = nullptr;
        RC_ASSERT(waitFor(
            [&] {
                s.w->drain();
                return (epic = s.w->shown<QLineEdit>(QStringLiteral("linked-epic"))) != nullptr;
            },
            s.w->f.clock));
        auto* page = s.w->shown<LinkedAccountsScreen>(QStringLiteral("linked-accounts"));
        RC_ASSERT(page != nullptr);
        const QString text = QStringLiteral("EpicAda%1").arg(++s.words);
        epic->setFocus(Qt::OtherFocusReason);
        QTest::keyClicks(epic, text);
        s.typed.push_back({page, QStringLiteral("linked-epic"), text, false});
        checkAll(s);
    }
    void show(std::ostream& os) const override {
        os << "the gear, Linked gaming accounts from its Account page, Epic Games typed";
    }
};

// The gear, Settings' Moderation, and there report #7 or Root of the staff on
// the People tab; maybe Back then, which shows the console again, loading
// what the review may have changed.
struct ModConsoleOpens : Command {
    bool person = *rc::gen::arbitrary<bool>();
    bool back = *rc::gen::arbitrary<bool>();
    ModConsoleOpens() = default;
    ModConsoleOpens(bool p, bool b) : person(p), back(b) {}
    void run(const Model&, Sut& s) const override {
        if (!openSettingsByGear(s)) return;
        s.w->click(QStringLiteral("settings-moderation"));
        if (person) s.w->click(QStringLiteral("mod-tab-People"));
        const QString card = person ? QStringLiteral("holder-6") : QStringLiteral("report-7");
        RC_ASSERT(waitFor(
            [&] {
                s.w->drain();
                return s.w->shown(card) != nullptr;
            },
            s.w->f.clock));
        const QString list =
            person ? QStringLiteral("/api/mod/roles") : QStringLiteral("/api/mod/reports");
        const qsizetype loads = s.w->f.account.requestsTo("GET", list).size();
        QWidget* tile = s.w->shown(card);
        // The console the card is on (those of Settings opened before lie under it).
        QPointer<QWidget> console;
        for (QWidget* w = tile; w && !console; w = w->parentWidget()) {
            if (w->objectName() == QLatin1String("moderation-screen")) console = w;
        }
        RC_ASSERT(console != nullptr);
        QTest::mouseClick(tile, Qt::LeftButton, {}, QPoint(8, 8));
        s.w->drain();
        const QString opened =
            person ? QStringLiteral("person-screen") : QStringLiteral("report-detail-screen");
        // Over Settings, which holds the console under it.
        PageNavigator* pages = s.pages();
        RC_ASSERT(pages->currentPage()->objectName() == opened);
        RC_ASSERT(pages->depth() >= 3);
        RC_ASSERT(stillOpen(console));
        if (back) {
            pages->pop();
            if (!waitFor(
                    [&] {
                        s.w->drain();
                        return s.w->f.account.requestsTo("GET", list).size() > loads;
                    },
                    s.w->f.clock))
                RC_FAIL("Back from the console's page: the console did not load again");
            RC_ASSERT(stillOpen(console));
            RC_ASSERT(PageNavigator::isCurrent(console));
        }
        checkAll(s);
    }
    void show(std::ostream& os) const override {
        os << "the gear, Moderation, " << (person ? "Root on People" : "report #7")
           << (back ? ", then Back" : "");
    }
};

// Esc in the wide layout: the main column's top page closes, as the member
// asked, with what was typed in it on screen.
struct Escape : Command {
    void run(const Model&, Sut& s) const override {
        if (dialogOf(s) || !s.wide()) return;
        PageNavigator* main = s.w->mainNav();
        const QPointer<QWidget> top = main->depth() > 1 ? main->currentPage() : nullptr;
        // What was typed in the top page and is on screen, known before it may
        // go: what the member closes is what they see.
        QStringList inTop;
        for (const Typed& t : s.typed) {
            if (top && t.holder && t.holder->isVisible() &&
                (t.holder == top || top->isAncestorOf(t.holder)))
                inTop.append(t.text);
        }
        QWidget* at = QApplication::focusWidget() ? QApplication::focusWidget() : s.w->app.get();
        QTest::keyClick(at, Qt::Key_Escape);
        s.w->drain();
        if (!top || !main->holds(top)) {
            std::erase_if(s.typed, [&inTop](const Typed& t) { return inTop.contains(t.text); });
        }
        checkAll(s);
    }
    void show(std::ostream& os) const override { os << "Esc"; }
};

// Play together on "Open to play" from the channel panel, and Mira's
// "Message": her conversation comes, over the pages the member wrote in.
struct LfgMessage : Command {
    void run(const Model&, Sut& s) const override {
        if (dialogOf(s)) return;
        openPage(s.w->home()->panel(), new LfgScreen(1, std::nullopt, s.w->home()),
                 RouteSettings(QStringLiteral("lfg")));
        const QString key = QStringLiteral("lfg-open-message-3");
        RC_ASSERT(waitFor(
            [&] {
                s.w->drain();
                return s.w->shown(key) != nullptr;
            },
            s.w->f.clock));
        s.w->click(key);
        if (!waitFor(
                [&] {
                    s.w->drain();
                    return onScreen(s) == std::optional<Narrow>(narrowOf(withMira));
                },
                s.w->f.clock))
            RC_FAIL("\"Message\" did not show Mira's conversation");
        checkAll(s);
    }
    void show(std::ostream& os) const override { os << "Play together, Mira's Message"; }
};

// The sequences these steps shrank to when a rule was broken, as rows.
std::vector<FoundSequence<Command>> openersFoundBefore() {
    const bool problems = false;
    const bool report = false, person = true, back = true;
    return {
        {"the console's report opened from Settings after the window widened",
         500,
         {step<Cross>(), step<ModConsoleOpens>(report, !back)}},
        {"the gear's Linked gaming accounts with a name typed, the window narrowed",
         1100,
         {step<GearLinkedAccounts>(), step<Cross>()}},
        {"the notices from the tray over Settings' Problems, the window widened, Esc",
         500,
         {step<SettingsPane>(problems), step<TrayPage>(), step<Cross>(), step<Escape>()}},
        {"the console's person, then Back, over a page with a note",
         1100,
         {step<WritePage>(problems), step<ModConsoleOpens>(person, back)}},
        {"play-together's Message over Settings' Problems with a report typed",
         1100,
         {step<SettingsPane>(problems), step<LfgMessage>()}},
        {"the gear over a picker with picks and the conversation its confirm opened",
         1100,
         {step<AddPeople>(), step<AddPeople>(), step<ConfirmPicks>(), step<GearLinkedAccounts>()}},
    };
}
