// Journeys through the program's real window, wide: scrolled from the newest
// message of a long mixed conversation to the oldest and back, every tile in
// view holds its parts; so it does after the window went narrow and wide again.
#include "e2e_journeys.h"
#include "support/test_main.h"

namespace test_e2e_journey_wide {

class TestE2eJourneyWide : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void wideWindow() {
        zendrel::e2e::walkJourney(QStringLiteral("wide"), QStringLiteral("1280x800"));
    }
};

ZENDREL_TEST_GUILESS_MAIN(TestE2eJourneyWide)

}  // namespace test_e2e_journey_wide

#include "test_e2e_journey_wide.moc"
