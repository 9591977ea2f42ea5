/*
 * Checks the picture of the pool that the queue reports, in its two forms: a JSON map with null
 * for what is absent, and typed records that carry fewer fields. The tests put simulators into the
 * fake and rows straight into the database, move the clock by hand, and compare the result with
 * exact values. Reading the overview must not move the queue on, so the waiting request is counted
 * again afterwards.
 */
#include <gtest/gtest.h>

#include "queue_fakes.h"

namespace kettle::testing {
namespace {

using nlohmann::json;

// An empty subclass gives these tests a suite name of their own while using the shared fixture.
class QueueOverviewTest : public QueueTest {};

// Keys stay present with an empty list or null, so a reader need not test for them. The 8 and 20
// are the values makeQueue passes in; free memory is null because the fake reports none.
TEST_F(QueueOverviewTest, AnEmptyPoolStillHasEveryKey) {
    EXPECT_EQ(queue.overview().map(true), (json{{"booted", 0},
                                                {"cap", 8},
                                                {"devices", json::array()},
                                                {"incidents", json::array()},
                                                {"memory_floor_pct", 20},
                                                {"memory_free_pct", nullptr},
                                                {"queue", json::array()}}));
}

// Five simulators cover five situations: a turn in overtime, an offer, a lease held outside the
// queue, a free one, and one without a state.
TEST_F(QueueOverviewTest, DevicesShowTheirHolderAndTheQueueItsWaits) {
    fake->add(1);
    fake->add(2);
    fake->add(3);
    fake->add(4);
    fake->add(5);
    // The pool still lists simulator 5 but the snapshot knows no state for it, which is reported
    // as "missing".
    fake->picture.states.erase(udidNumber(5));
    fake->picture.cliLeases[udidNumber(3)] = "ci-runner";
    fake->picture.freePct = 57;
    // setState also recounts the booted simulators, which gives the total of 1 checked below.
    fake->setState(udidNumber(1), "Booted");
    insertGranted("overtime", udidNumber(1), 30, -30);
    const auto offered = insertQueued("offered");
    // The offer is written by hand and gets no lease_expires_at, so its remaining time is null.
    sql("UPDATE requests SET state = 'allocated', udid = ? WHERE id = ?", {udidNumber(2), offered});
    insertQueued("waiter", R"(["iphone"])", 15, 50);
    // Ten seconds later the overtime turn stands at -30 - 10 = -40, and the waiter has waited 10 s
    // with 50 - 10 = 40 s left to check in.
    now += 10;

    const auto map = queue.overview().map(false);
    EXPECT_EQ(map.at("booted"), 1);
    EXPECT_EQ(map.at("memory_free_pct"), 57);
    const auto& devices = map.at("devices");
    ASSERT_EQ(devices.size(), 5u);
    EXPECT_EQ(devices[0], (json{{"udid", udidNumber(1)},
                                {"name", "Harbor iPhone 17 Pro 1"},
                                {"kind", "iphone"},
                                {"type", "iPhone 17 Pro"},
                                {"state", "Booted"},
                                {"holder", "overtime"},
                                {"holder_status", "granted"},
                                {"remaining_s", -40}}));
    EXPECT_EQ(devices[1].at("holder"), "offered");
    EXPECT_EQ(devices[1].at("holder_status"), "allocated");
    EXPECT_EQ(devices[1].at("remaining_s"), nullptr);
    EXPECT_EQ(devices[2].at("holder"), "ci-runner");
    // An outside lease has no request row; its owner's name fills the holder field and this fixed
    // status marks it.
    EXPECT_EQ(devices[2].at("holder_status"), "cli lease");
    EXPECT_EQ(devices[3].at("holder"), nullptr);
    EXPECT_EQ(devices[3].at("holder_status"), nullptr);
    EXPECT_EQ(devices[4].at("state"), "missing");

    // The offered request no longer counts as waiting, so the waiter is first in line. The
    // estimate of 0 agrees with simulator 4 being free.
    EXPECT_EQ(map.at("queue"), json::array({json{{"request_id", "req_waiter"},
                                                 {"agent", "waiter"},
                                                 {"device", {"iphone"}},
                                                 {"minutes", 15},
                                                 {"position", 1},
                                                 {"waited_s", 10},
                                                 {"drops_in_s", 40},
                                                 {"estimated_wait_s", 0}}}));
    // Without a step nothing moved, although the waiter could take simulator 4.
    EXPECT_EQ(sql("SELECT COUNT(*) AS n FROM requests WHERE state = 'queued'").front().d("n"), 1);

    // The typed form leaves out the kind of a device, and the request id and drop deadline of a
    // waiter.
    const auto typed = queue.overview().records(false);
    EXPECT_EQ(typed.cap, 8);
    EXPECT_EQ(typed.booted, 1);
    EXPECT_EQ(typed.devices[0], (QueueOverview::Device{.udid = udidNumber(1),
                                                       .name = "Harbor iPhone 17 Pro 1",
                                                       .type = "iPhone 17 Pro",
                                                       .state = "Booted",
                                                       .holder = "overtime",
                                                       .holderStatus = "granted",
                                                       .remainingSeconds = -40}));
    const QueueOverview::Waiting waiting{.agent = "waiter",
                                         .device = {"iphone"},
                                         .minutes = 15,
                                         .position = 1,
                                         .waitedSeconds = 10,
                                         .estimatedWaitSeconds = 0};
    EXPECT_EQ(typed.queue, std::vector<QueueOverview::Waiting>{waiting});
    // Turned into JSON, a typed device without a holder omits the holder fields, whereas the map
    // above shows them as null.
    EXPECT_EQ(json(typed.devices[3]), (json{{"udid", udidNumber(4)},
                                            {"name", "Harbor iPhone 17 Pro 4"},
                                            {"type", "iPhone 17 Pro"},
                                            {"state", "Shutdown"}}));
}

}  // namespace
}  // namespace kettle::testing
