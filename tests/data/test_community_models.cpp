#include "data/community_models.h"
#include "data/errors.h"
#include "support/json_fixture.h"
#include "support/test_main.h"

#include <QJsonDocument>
#include <QTest>

namespace test_community_models {

using namespace zendrel;

namespace {

using test::obj;

using OptText = std::optional<QString>;
using OptInt = std::optional<qint64>;
using OptColor = std::optional<quint32>;
using Texts = QList<QString>;

}  // namespace

class TestCommunityModels : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void voiceRoom_data() {
        QTest::addColumn<QString>("json");
        QTest::addColumn<QString>("room");
        QTest::addColumn<OptText>("title");
        QTest::addColumn<QString>("label");
        QTest::addColumn<qint64>("presenceCount");
        QTest::addColumn<OptInt>("liveCount");
        QTest::addColumn<bool>("canDelete");
        QTest::addColumn<OptText>("category");
        QTest::addColumn<OptInt>("userLimit");

        QTest::newRow("full")
            << "{'room':'lobby','title':'The Lobby','created_at':5,"
               "'presence_count':3,'live_count':2,'can_delete':true,'is_mine':true,"
               "'server_slug':'zgn','category':'Voice','position':1,'user_limit':8,'status':'gg'}"
            << "lobby" << OptText("The Lobby") << "The Lobby" << 3LL << OptInt(2) << true
            << OptText("Voice") << OptInt(8);
        QTest::newRow("empty object")
            << "{}"
            << "" << OptText() << "" << 0LL << OptInt() << false << OptText() << OptInt();
        QTest::newRow("title with blanks around its words")
            << "{'room':'r','title':'  Late  night \\n'}"
            << "r" << OptText("  Late  night \n") << "Late  night" << 0LL << OptInt() << false
            << OptText() << OptInt();
        QTest::newRow("blank title takes the slug")
            << "{'room':'r','title':' \\t '}"
            << "r" << OptText(" \t ") << "r" << 0LL << OptInt() << false << OptText() << OptInt();
        QTest::newRow("null title and counts")
            << "{'room':'r','title':null,'live_count':null,'user_limit':null}"
            << "r" << OptText() << "r" << 0LL << OptInt() << false << OptText() << OptInt();
        QTest::newRow("mistyped values read leniently")
            << "{'room':7,'presence_count':'4','live_count':'x','can_delete':'true',"
               "'category':12,'user_limit':2.9}"
            << "7" << OptText() << "7" << 4LL << OptInt(0) << false << OptText("12") << OptInt(2);
    }
    void voiceRoom() {
        QFETCH(QString, json);
        const VoiceRoom r = VoiceRoom::fromJson(obj(json));
        QTEST(r.room, "room");
        QTEST(r.title, "title");
        QTEST(r.label(), "label");
        QTEST(r.presenceCount, "presenceCount");
        QTEST(r.liveCount, "liveCount");
        QTEST(r.canDelete, "canDelete");
        QTEST(r.category, "category");
        QTEST(r.userLimit, "userLimit");
    }

    // The list rule shared by every model: null or missing is empty, items that
    // are not objects are skipped, anything else but an array fails the read.
    void listFields() {
        const VoiceRoom r =
            VoiceRoom::fromJson(obj("{'participants':["
                                    "{'user_id':4,'name':'Ann','server_muted':true}, 3, null,"
                                    "{'user_id':'5','name':null,'server_muted':1}]}"));
        QCOMPARE(r.participants, (QList<VoiceParticipant>{{4, "Ann", true}, {5, "", false}}));
        QVERIFY(VoiceRoom::fromJson(obj("{'participants':null}")).participants.isEmpty());
        QVERIFY_THROWS_EXCEPTION(FormatError, VoiceRoom::fromJson(obj("{'participants':{'a':1}}")));
        QVERIFY_THROWS_EXCEPTION(FormatError, AdHocRoom::fromJson(obj("{'participants':'x'}")));
        QVERIFY_THROWS_EXCEPTION(FormatError, FriendLists::fromJson(obj("{'blocked':5}")));
        QVERIFY_THROWS_EXCEPTION(FormatError, ChannelLayout::fromJson(obj("{'channels':{}}")));
        QVERIFY_THROWS_EXCEPTION(FormatError, ModMe::fromJson(obj("{'capabilities':'all'}")));
        QVERIFY_THROWS_EXCEPTION(FormatError, RulesState::fromJson(obj("{'rules':'be nice'}")));
    }

    void adHocRoom() {
        const AdHocRoom r = AdHocRoom::fromJson(
            obj("{'room':'call-1','presence_count':2,'participants':[{'user_id':9}]}"));
        QCOMPARE(r.room, "call-1");
        QCOMPARE(r.presenceCount, 2);
        QCOMPARE(r.liveCount, OptInt());
        QCOMPARE(r.participants, (QList<VoiceParticipant>{{9, "", false}}));
        QCOMPARE(AdHocRoom::fromJson(obj("{'live_count':'3'}")).liveCount, OptInt(3));
    }

    void friends() {
        const FriendLists f =
            FriendLists::fromJson(obj("{"
                                      "'friends':[{'user_id':1,'full_name':'A'},{'user_id':'2'}],"
                                      "'incoming':[{'user_id':3,'full_name':'C'}], 'outgoing':null,"
                                      "'blocked':['x',{'full_name':'D'}]}"));
        QCOMPARE(f.friends, (QList<Friend>{{1, "A"}, {2, ""}}));
        QCOMPARE(f.incoming, (QList<Friend>{{3, "C"}}));
        QVERIFY(f.outgoing.isEmpty());
        QCOMPARE(f.blocked, (QList<Friend>{{0, "D"}}));

        const FriendPlaying p = FriendPlaying::fromJson(
            obj("{'user_id':1,'zulip_user_id':'42','server':'dayz','label':'DayZ #1'}"));
        QCOMPARE(p, (FriendPlaying{42, "dayz", "DayZ #1"}));
    }

    void notice_data() {
        QTest::addColumn<QString>("json");
        QTest::addColumn<qint64>("id");
        QTest::addColumn<OptText>("body");
        QTest::addColumn<OptText>("link");
        QTest::addColumn<OptInt>("readAt");
        QTest::newRow("full") << "{'id':3,'kind':'unlock','title':'T','body':'B',"
                                 "'link':'/lfg/1','read_at':99}"
                              << 3LL << OptText("B") << OptText("/lfg/1") << OptInt(99);
        QTest::newRow("empty link is no link, no read_at is unread")
            << "{'id':'4','link':''}" << 4LL << OptText() << OptText() << OptInt();
        QTest::newRow("nulls") << "{'body':null,'link':null,'read_at':null}" << 0LL << OptText()
                               << OptText() << OptInt();
        QTest::newRow("mistyped") << "{'id':'x','body':5,'link':7,'read_at':'12'}" << 0LL
                                  << OptText("5") << OptText("7") << OptInt(12);
    }
    void notice() {
        QFETCH(QString, json);
        const Notice n = Notice::fromJson(obj(json));
        QTEST(n.id, "id");
        QTEST(n.body, "body");
        QTEST(n.link, "link");
        QTEST(n.readAt, "readAt");
    }

    void rules() {
        const RulesState r =
            RulesState::fromJson(obj("{'pending':true,'version':3,'rules':['Be kind',2,true]}"));
        QVERIFY(r.pending);
        QCOMPARE(r.version, "3");
        QCOMPARE(r.rules, (Texts{"Be kind", "2", "true"}));
        const RulesState lenient = RulesState::fromJson(obj("{'pending':'true'}"));
        QVERIFY(!lenient.pending);
        QVERIFY(lenient.rules.isEmpty());
        QCOMPARE(lenient.version, "");
    }

    void nameStyle_data() {
        QTest::addColumn<QString>("json");
        QTest::addColumn<QString>("rankKey");
        QTest::addColumn<QString>("rankColor");
        QTest::addColumn<OptText>("nameColor");
        QTest::addColumn<OptText>("nameEffect");
        QTest::newRow("full") << "{'rank':{'key':'elite','label':'Elite','color':'#d3b15a'},"
                                 "'name_color':'gold','name_effect':'shine'}"
                              << "elite"
                              << "#d3b15a" << OptText("gold") << OptText("shine");
        QTest::newRow("rank not an object") << "{'rank':'elite','name_color':null}"
                                            << ""
                                            << "" << OptText() << OptText();
        QTest::newRow("mistyped") << "{'rank':{'key':5,'color':null},'name_effect':1}"
                                  << "5"
                                  << "" << OptText() << OptText("1");
    }
    void nameStyle() {
        QFETCH(QString, json);
        const NameStyle s = NameStyle::fromJson(obj(json));
        QTEST(s.rankKey, "rankKey");
        QTEST(s.rankColor, "rankColor");
        QTEST(s.nameColor, "nameColor");
        QTEST(s.nameEffect, "nameEffect");
    }

    void memberBadge_data() {
        QTest::addColumn<QString>("json");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("label");
        QTest::addColumn<OptColor>("color");
        QTest::addColumn<bool>("tester");
        QTest::newRow("label") << "{'key':'k','label':'L','name':'N','color':'#3dffa0'}"
                               << "k"
                               << "L" << OptColor(0xFF3DFFA0) << false;
        QTest::newRow("name when no label") << "{'key':'k','name':'N','color':'3DFFA0'}"
                                            << "k"
                                            << "N" << OptColor(0xFF3DFFA0) << false;
        QTest::newRow("key when neither") << "{'key':'k','color':'green'}"
                                          << "k"
                                          << "k" << OptColor() << false;
        QTest::newRow("null label falls back") << "{'key':'k','label':null,'name':'N'}"
                                               << "k"
                                               << "N" << OptColor() << false;
        QTest::newRow("beta tester key, tester false") << "{'key':'beta_tester','tester':false}"
                                                       << "beta_tester"
                                                       << "beta_tester" << OptColor() << true;
        QTest::newRow("alpha tester key") << "{'key':'alpha_tester'}"
                                          << "alpha_tester"
                                          << "alpha_tester" << OptColor() << true;
        QTest::newRow("tester flag") << "{'key':'x','tester':true}"
                                     << "x"
                                     << "x" << OptColor() << true;
        QTest::newRow("tester text is no flag") << "{'key':'x','tester':'true'}"
                                                << "x"
                                                << "x" << OptColor() << false;
        QTest::newRow("empty") << "{}"
                               << ""
                               << "" << OptColor() << false;
        QTest::newRow("numbers in text form") << "{'key':12,'label':3.5}"
                                              << "12"
                                              << "3.5" << OptColor() << false;
    }
    void memberBadge() {
        QFETCH(QString, json);
        const MemberBadge b = MemberBadge::fromJson(obj(json));
        QTEST(b.key, "key");
        QTEST(b.label, "label");
        QTEST(b.color, "color");
        QTEST(b.tester, "tester");
    }

    void myCosmetics() {
        const MyCosmetics c = MyCosmetics::fromJson(
            obj("{"
                "'rank':{'key':'vip','label':'VIP','color':'#fff000'},"
                "'colors':['red',3],'effects':['glow'],'name_color':'red','name_effect':null}"));
        QVERIFY(c.rank);
        QCOMPARE(c.rank->rankKey, "vip");
        // The rank's style is read alone: the member's own choices are not part of it.
        QCOMPARE(c.rank->nameColor, OptText());
        QCOMPARE(c.colors, (Texts{"red", "3"}));
        QCOMPARE(c.effects, (Texts{"glow"}));
        QCOMPARE(c.nameColor, OptText("red"));
        QCOMPARE(c.nameEffect, OptText());

        const MyCosmetics none = MyCosmetics::fromJson(obj("{'rank':'vip'}"));
        QVERIFY(!none.rank);
        QCOMPARE(none.nameColor, OptText());
        QVERIFY(none.colors.isEmpty());

        QVERIFY_THROWS_EXCEPTION(FormatError, MyCosmetics::fromJson(obj("{'name_color':5}")));
        QVERIFY_THROWS_EXCEPTION(FormatError, MyCosmetics::fromJson(obj("{'name_effect':true}")));
    }

    void modMe_data() {
        QTest::addColumn<QString>("json");
        QTest::addColumn<qint64>("userId");
        QTest::addColumn<QString>("role");
        QTest::addColumn<QStringList>("capabilities");
        QTest::newRow("full") << "{'user_id':7,'role':'admin',"
                                 "'capabilities':['reports.view','history.view','reports.view']}"
                              << 7LL << "admin" << QStringList{"history.view", "reports.view"};
        QTest::newRow("role null is member")
            << "{'role':null,'capabilities':[null,3]}" << 0LL << "member" << QStringList{"", "3"};
        QTest::newRow("empty role is member") << "{'role':''}" << 0LL << "member" << QStringList{};
    }
    void modMe() {
        QFETCH(QString, json);
        const ModMe m = ModMe::fromJson(obj(json));
        QTEST(m.userId, "userId");
        QTEST(m.role, "role");
        QStringList caps(m.capabilities.begin(), m.capabilities.end());
        caps.sort();
        QTEST(caps, "capabilities");
    }

    void channelLayout() {
        const ChannelLayout l = ChannelLayout::fromJson(
            obj("{"
                "'categories':[{'id':2,'name':'Games','position':1},{'id':'1','position':'0'}],"
                "'channels':[{'id':5,'topic':'general','position':0},"
                "{'id':6,'topic':'dayz','category_id':'12','position':2},"
                "{'id':7,'topic':'isle','category_id':null},"
                "{'id':8,'category_id':2.0}, 'junk'],"
                "'can_manage':true}"));
        QCOMPARE(l.categories, (QList<ChannelCategory>{{2, "Games", 1}, {1, "", 0}}));
        QCOMPARE(l.channels, (QList<TextChannel>{{5, "general", OptInt(), 0},
                                                 {6, "dayz", OptInt(12), 2},
                                                 {7, "isle", OptInt(), 0},
                                                 {8, "", OptInt(2), 0}}));
        QVERIFY(l.canManage);
        QVERIFY(!ChannelLayout::fromJson(obj("{'can_manage':1}")).canManage);
    }

    void gameServer() {
        const GameServer full = GameServer::fromJson(
            obj("{'id':3,'name':'Chernarus','slug':'cher',"
                "'game':'dayz','status':'online','description':'PvE','connect':'1.2.3.4:2302',"
                "'player_count':'12','player_max':60,'on_demand':true,'power_state':'running',"
                "'can_wake':true,'hidden':false}"));
        QCOMPARE(full.id, 3);
        QCOMPARE(full.name, "Chernarus");
        QCOMPARE(full.slug, OptText("cher"));
        QCOMPARE(full.connect, OptText("1.2.3.4:2302"));
        QCOMPARE(full.playerCount, OptInt(12));
        QCOMPARE(full.playerMax, OptInt(60));
        QVERIFY(full.onDemand && full.canWake && !full.hidden);
        QCOMPARE(full.powerState, OptText("running"));

        // The service withholds the address from some members: absent stays absent.
        const GameServer bare = GameServer::fromJson(obj("{'id':'x','on_demand':'yes'}"));
        QCOMPARE(bare, (GameServer{}));
    }

    void channelRows() {
        const ViewChannel general{"general"};
        VoiceRoom room;
        room.room = "lobby";
        room.title = "  Lobby ";
        const ViewCategory cat{"  Voice Rooms ", {general}, {room}};
        QVERIFY(!cat.roomsOnly);
        QCOMPARE(cat.key(), "voice rooms");

        QCOMPARE((ChannelRow{general, std::nullopt, cat}).label(), "general");
        QCOMPARE((ChannelRow{std::nullopt, room, cat}).label(), "Lobby");
        QCOMPARE((ChannelRow{std::nullopt, std::nullopt, cat}).label(), "  Voice Rooms ");
        QCOMPARE((ChannelRow{}).label(), "");

        const ViewCategory onlyRooms{"Chill", {}, {room}, true};
        const ChannelView view{{general}, {cat, onlyRooms}};
        QCOMPARE(view.categories.at(1).roomsOnly, true);
        QCOMPARE(view.channels.first().topic, "general");
    }
};

ZENDREL_TEST_GUILESS_MAIN(TestCommunityModels)

}  // namespace test_community_models

#include "test_community_models.moc"
