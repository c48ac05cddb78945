// The lenient model readers: the input as JSON, its object (and each object
// of its lists) read as every model the services send.

#include "fuzz_input.h"

#include "data/community_models.h"
#include "data/errors.h"
#include "data/game_panel_models.h"
#include "data/lfg_models.h"
#include "data/models.h"
#include "data/moderation_models.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

using namespace zendrel;

namespace {

void readAs(const QJsonObject& o) {
    const auto each = [&](auto read) {
        try {
            read(o);
        } catch (const Failure&) {
        }
    };
    each([](const QJsonObject& x) { Reaction::fromJson(x); });
    each([](const QJsonObject& x) { Message::fromJson(x); });
    each([](const QJsonObject& x) { Me::fromJson(x); });
    each([](const QJsonObject& x) { VoiceParticipant::fromJson(x); });
    each([](const QJsonObject& x) { VoiceRoom::fromJson(x); });
    each([](const QJsonObject& x) { AdHocRoom::fromJson(x); });
    each([](const QJsonObject& x) { Friend::fromJson(x); });
    each([](const QJsonObject& x) { FriendLists::fromJson(x); });
    each([](const QJsonObject& x) { FriendPlaying::fromJson(x); });
    each([](const QJsonObject& x) { Notice::fromJson(x); });
    each([](const QJsonObject& x) { RulesState::fromJson(x); });
    each([](const QJsonObject& x) { NameStyle::fromJson(x); });
    each([](const QJsonObject& x) { MemberBadge::fromJson(x); });
    each([](const QJsonObject& x) { MyCosmetics::fromJson(x); });
    each([](const QJsonObject& x) { ModMe::fromJson(x); });
    each([](const QJsonObject& x) { ChannelCategory::fromJson(x); });
    each([](const QJsonObject& x) { TextChannel::fromJson(x); });
    each([](const QJsonObject& x) { ChannelLayout::fromJson(x); });
    each([](const QJsonObject& x) { GameServer::fromJson(x); });
    each([](const QJsonObject& x) { DayzAnswer::fromJson(x); });
    each([](const QJsonObject& x) { WardrobeGroup::fromJson(x); });
    each([](const QJsonObject& x) { IsleAnswer::fromJson(x); });
    each([](const QJsonObject& x) { IsleBuy::fromJson(x); });
    each([](const QJsonObject& x) { GameProgress::fromJson(x); });
    each([](const QJsonObject& x) { GamesProfile::fromJson(x); });
    each([](const QJsonObject& x) { LinkedIdentity::fromJson(x); });
    each([](const QJsonObject& x) { LinkedSaved::fromJson(x); });
    each([](const QJsonObject& x) { LfgSession::fromJson(x); });
    each([](const QJsonObject& x) { LfgOpen::fromJson(x); });
    each([](const QJsonObject& x) { LfgGame::listFromJson({x}); });
    each([](const QJsonObject& x) { LfgProposal::fromJson(x); });
    each([](const QJsonObject& x) { LfgProposals::fromJson(x); });
    each([](const QJsonObject& x) { LfgChanged::fromJson(x); });
    each([](const QJsonObject& x) { ModQueue::fromJson(x, QStringLiteral("reports")); });
    each([](const QJsonObject& x) { ModStep::fromJson(x); });
    each([](const QJsonObject& x) { ReportEntry::fromJson(x); });
    each([](const QJsonObject& x) { ReportCounts::fromJson(x); });
    each([](const QJsonObject& x) { ReportDetail::fromJson(x); });
    each([](const QJsonObject& x) { ModTemplate::listFromJson(x); });
    each([](const QJsonObject& x) { AppealEntry::fromJson(x); });
    each([](const QJsonObject& x) { AppealDetail::fromJson(x); });
    each([](const QJsonObject& x) { ModRoles::fromJson(x); });
    each([](const QJsonObject& x) { modMembersFromJson(x); });
    each([](const QJsonObject& x) { ModRecord::fromJson(x); });
    each([](const QJsonObject& x) { ModSaved::fromJson(x); });
    each([](const QJsonObject& x) { modAddressesFromJson(x); });
    each([](const QJsonObject& x) { ipRestrictionsFromJson(x); });
    each([](const QJsonObject& x) { ModActed::fromJson(x); });
    each([](const QJsonObject& x) { reportCategoriesFromJson(x); });
    each([](const QJsonObject& x) { reportReferenceFromJson(x); });
    each([](const QJsonObject& x) { AuditEvent::fromJson(x); });
    each([](const QJsonObject& x) { AuditPage::fromJson(x); });
    each([](const QJsonObject& x) { ServerMember::fromJson(x); });
    each([](const QJsonObject& x) { serverBansFromJson(x); });
    each([](const QJsonObject& x) { roleCapabilitiesFromJson(x); });
}

}  // namespace

ZENDREL_FUZZ_TARGET(models) {
    const QJsonDocument doc = QJsonDocument::fromJson(fuzz::bytesOf(data, size));
    if (doc.isObject()) readAs(doc.object());
    if (doc.isArray()) {
        for (const QJsonValue& v : doc.array()) readAs(v.toObject());
    }
    return 0;
}
