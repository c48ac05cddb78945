// Journeys through the program's real window, narrow: the conversation scrolls
// whole; a conversation opened on top of Members and of Pinned leaves the
// conversation below it the open one, so what is typed there reaches the
// network; an edit under way is still there to save; a draft stays in its
// field while a direct conversation opened from a card has an edit under way.
#include "e2e_journeys.h"
#include "support/test_main.h"

namespace test_e2e_journey_narrow {

class TestE2eJourneyNarrow : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void narrowWindow() {
        zendrel::e2e::walkJourney(QStringLiteral("narrow"), QStringLiteral("800x800"));
    }
};

ZENDREL_TEST_GUILESS_MAIN(TestE2eJourneyNarrow)

}  // namespace test_e2e_journey_narrow

#include "test_e2e_journey_narrow.moc"
