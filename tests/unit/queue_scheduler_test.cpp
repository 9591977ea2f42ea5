/*
 * Drives the queue's scheduling step against a request table and fake simulators, on a clock the
 * tests move by hand. The usual path is to plant rows and device states, advance `now`, call
 * tick(), then read back the rows and the calls the fake recorded. A step deals with expired
 * requests and run-out turns before it makes offers, so a simulator freed early in a step can be
 * offered at its end. Rows and fake are shared state, which is why loops over scenarios start each
 * case afresh. Estimates, number formatting and kind matching are checked without a step.
 */
#include <gtest/gtest.h>

#include "queue_fakes.h"

namespace kettle::testing {
namespace {

// Adds nothing to QueueTest but a suite name. The plain TEST cases further down need a different
// one, because GoogleTest refuses to mix TEST and TEST_F in one suite.
class QueueSchedulerTest : public QueueTest {};

TEST_F(QueueSchedulerTest, ExpiryRunsBeforeOffers) {
    fake->add(1);
    const auto id = insertQueued("late");
    // A request with the default check-in time is past it after 41 seconds. A free simulator is at
    // hand, so if offers came first the row would end up allocated instead of expired.
    now += 41;
    queue.scheduler().tick();
    EXPECT_EQ(state(id), "expired");
    EXPECT_EQ(row(id).s("ended_reason"),
              "no check-in before the request's TTL; ask again if you still need a simulator");
    EXPECT_EQ(row(id).d("ended_at"), now);
}

TEST_F(QueueSchedulerTest, AnUnconfirmedOfferExpiresAfterClaimTTLAndDropsItsLease) {
    fake->add(1);
    const auto id = insertQueued("slow");
    queue.scheduler().tick();
    ASSERT_EQ(state(id), "allocated");
    EXPECT_EQ(row(id).s("udid"), udidNumber(1));
    EXPECT_EQ(row(id).d("expires_at"), now + 120);
    // Planted by hand, so that the empty map at the end shows that the expiry dropped the lease.
    fake->leases[udidNumber(1)] = id;

    // With an offer made at time T, the step at T + 120 leaves it alone and the one at T + 121
    // expires it.
    now += 120;
    queue.scheduler().tick();
    EXPECT_EQ(state(id), "allocated");  // not yet past the deadline
    now += 1;
    queue.scheduler().tick();
    EXPECT_EQ(state(id), "expired");
    EXPECT_EQ(row(id).s("ended_reason"),
              "the offered simulator was not confirmed within 120s; ask again");
    EXPECT_TRUE(fake->leases.empty());
}

// The cap counts booted simulators plus granted ones that have yet to boot: seven booted and one
// held but shut down make eight, which leaves no room for another boot. The memory floor is
// inclusive, so 20 percent free still allows an offer and 15 does not, while a missing reading
// holds nothing back.
TEST_F(QueueSchedulerTest, TheBootedCapAndTheMemoryFloorStopOffers) {
    struct Case {
        const char* name;
        int bootedElsewhere;
        bool grantedButShutDown;
        std::optional<int64_t> freePct;
        bool offered;
    };
    const Case cases[] = {
        {"eight booted", 8, false, 50, false},
        {"seven booted and a held one still shut down", 7, true, 50, false},
        {"seven booted", 7, false, 50, true},
        {"memory below the floor", 0, false, 15, false},
        {"memory at the floor", 0, false, 20, true},
        {"no memory reading", 0, false, std::nullopt, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fake = std::make_shared<FakeDevices>();
        queue = makeQueue();
        // The requests table outlives the new fake and queue, so the previous case's rows have to
        // go, or an old asker ahead in line could take the offer.
        sql("DELETE FROM requests");
        fake->add(1);
        fake->add(2);
        // Numbers from 100 up are not added to the pool, which shows that simulators outside it
        // use up the cap too.
        for (int n = 0; n < c.bootedElsewhere; ++n) fake->setState(udidNumber(100 + n), "Booted");
        if (c.grantedButShutDown) insertGranted("holder", udidNumber(2), 30, 600);
        fake->picture.freePct = c.freePct;
        const auto id = insertQueued("asker");
        queue.scheduler().tick();
        EXPECT_EQ(state(id), c.offered ? "allocated" : "queued");
    }
}

// Matching goes by kind and not by pool order: a passes over the iPad listed first and takes
// device 2, b takes device 1, and c stays queued because the only iPhone went to a in the same
// step.
TEST_F(QueueSchedulerTest, ARequestNoFreeDeviceServesDoesNotBlockLaterOnes) {
    fake->add(1, "ipad", "iPad Pro 11-inch (M4)");
    fake->add(2, "iphone", "iPhone 17 Pro");
    const auto a = insertQueued("a", R"(["iphone"])");
    const auto b = insertQueued("b", R"(["ipad"])");
    const auto c = insertQueued("c", R"(["iphone"])");
    queue.scheduler().tick();
    EXPECT_EQ(row(a).s("udid"), udidNumber(2));
    EXPECT_EQ(row(b).s("udid"), udidNumber(1));
    EXPECT_EQ(state(c), "queued");
}

// Devices 1 to 3 each break one condition and device 4 breaks none, so a wrong udid in the result
// points to the check that let it through.
TEST_F(QueueSchedulerTest, OnlyFreeListedShutDownUnleasedDevicesAreOffered) {
    fake->add(1);
    fake->add(2);
    fake->add(3);
    fake->add(4);
    fake->setState(udidNumber(1), "Booted");             // in use by somebody else
    fake->picture.states.erase(udidNumber(2));           // simctl does not list it
    fake->picture.cliLeases[udidNumber(3)] = "unknown";  // leased outside the queue
    const auto id = insertQueued("a");
    queue.scheduler().tick();
    EXPECT_EQ(row(id).s("udid"), udidNumber(4));
}

TEST_F(QueueSchedulerTest, AnEndedTurnIsReclaimedForAWaiterAndHandedOnInTheSameStep) {
    fake->add(1);
    // The last argument is the number of seconds until the turn ends, so -1 means it ran out a
    // second ago.
    const auto held = insertGranted("first", udidNumber(1), 30, -1);
    fake->setState(udidNumber(1), "Booted");
    const auto waiter = insertQueued("second");
    // The release has to be done, with the simulator shut down and its lease gone, before this
    // step makes its offers; otherwise the waiter would still be queued afterwards.
    queue.scheduler().tick();
    EXPECT_EQ(state(held), "ended");
    EXPECT_EQ(row(held).s("ended_reason"),
              "your 30 minutes ran out and second was waiting; the simulator was wiped and "
              "handed on");
    EXPECT_EQ(row(held).s("next_agent"), "second");
    EXPECT_EQ(fake->calls, std::vector<std::string>{"release " + udidNumber(1)});
    EXPECT_FALSE(fake->leases.contains(udidNumber(1)));
    EXPECT_EQ(state(waiter), "allocated");
    EXPECT_EQ(row(waiter).s("udid"), udidNumber(1));
}

TEST_F(QueueSchedulerTest, OvertimeLastsUntilTheCapWhenNobodyWaits) {
    fake->add(1);
    // The turn ends right now, so the clock's advance equals the overtime. At 600 and 900 seconds
    // the turn lives on; at 901 it is past the cap and ends even though nobody asked for the
    // simulator.
    const auto id = insertGranted("a", udidNumber(1), 2.5, 0);
    now += 600;
    queue.scheduler().tick();
    EXPECT_EQ(state(id), "granted");
    now += 300;
    queue.scheduler().tick();
    EXPECT_EQ(state(id), "granted");  // exactly at the cap
    now += 1;
    queue.scheduler().tick();
    EXPECT_EQ(state(id), "ended");
    EXPECT_EQ(row(id).s("ended_reason"),
              "your 2.5 minutes ran out and the overtime cap of 900s passed");
    EXPECT_FALSE(row(id).s("next_agent"));
}

// Both turns are in overtime, but one waiter needs only one simulator. The turn that ended 20
// seconds ago is taken before the one that ended 10 seconds ago, and the latter keeps running
// instead of being wiped for nobody.
TEST_F(QueueSchedulerTest, OneWaiterReclaimsOnlyTheTurnThatEndedFirst) {
    fake->add(1);
    fake->add(2);
    const auto later = insertGranted("later", udidNumber(1), 30, -10);
    const auto earlier = insertGranted("earlier", udidNumber(2), 30, -20);
    insertQueued("waiter");
    queue.scheduler().tick();
    EXPECT_EQ(state(earlier), "ended");
    EXPECT_EQ(state(later), "granted");
}

// Only a request the simulator could serve cuts overtime short. Ending an iPhone turn gains an
// iPad request nothing, and 10 seconds is far below the overtime cap.
TEST_F(QueueSchedulerTest, AWaiterOfAnotherKindDoesNotEndATurn) {
    fake->add(1, "iphone", "iPhone 17 Pro");
    const auto id = insertGranted("a", udidNumber(1), 30, -10);
    insertQueued("b", R"(["ipad"])");
    queue.scheduler().tick();
    EXPECT_EQ(state(id), "granted");
}

TEST_F(QueueSchedulerTest, AStuckWipeIsRetriedAfterFiveMinutes) {
    fake->add(1);
    const auto id = insertGranted("a", udidNumber(1), 30, -1);
    // Stands for a wipe that began and never reported back. The retry needs more than 300 seconds
    // since reclaim_started: at 300 no call is made, at 301 the release runs again and the turn
    // ends.
    sql("UPDATE requests SET state = 'reclaiming', reclaim_started = ? WHERE id = ?", {now, id});
    now += 300;
    queue.scheduler().tick();
    EXPECT_EQ(state(id), "reclaiming");
    EXPECT_TRUE(fake->calls.empty());
    now += 1;
    queue.scheduler().tick();
    EXPECT_EQ(state(id), "ended");
    EXPECT_EQ(fake->calls, std::vector<std::string>{"release " + udidNumber(1)});
}

// A boots row records that the queue itself started the simulator. Only that row together with the
// Booted state leads to a wipe; without the row somebody else may be using the simulator, so it is
// left alone and the waiter stays queued.
TEST_F(QueueSchedulerTest, ASimulatorTheQueueBootedForAnEndedTurnIsWipedAndOfferedAgain) {
    struct Case {
        const char* name;
        bool bootedByTheQueue;
        const char* shown;
        bool wiped;
    };
    const Case cases[] = {
        // The boot finished after the turn was released, and the process that booted it died.
        {"left booted by the queue", true, "Booted", true},
        {"booted by hand", false, "Booted", false},
        {"still booting", true, "Booting", false},
        {"shut down already", true, "Shutdown", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        startAfresh();
        fake->add(1);
        const auto turn = insertGranted("gone", udidNumber(1), 30, 600);
        if (c.bootedByTheQueue) {
            sql("INSERT INTO boots (udid, request_id, asked_at) VALUES (?, ?, ?)",
                {udidNumber(1), turn, now});
        }
        // Ends the turn directly in the table instead of through release(), so no wipe has run and
        // the step is the one that must find the leftover simulator.
        sql("UPDATE requests SET state = 'released' WHERE id = ?", {turn});
        fake->leases.clear();
        fake->setState(udidNumber(1), c.shown);
        const auto waiter = insertQueued("next");
        queue.scheduler().tick();
        EXPECT_EQ(fake->calls.size(), c.wiped ? 1u : 0u);
        EXPECT_EQ(state(waiter),
                  c.wiped || c.shown == std::string("Shutdown") ? "allocated" : "queued");
        // A record is kept only while its simulator may still come up.
        EXPECT_EQ(sql("SELECT udid FROM boots").size(),
                  c.shown == std::string("Booting") ? 1u : 0u);
    }
}

TEST_F(QueueSchedulerTest, EstimateAndPositionCountOnlyRequestsForTheSameDevices) {
    fake->add(1);
    fake->add(2, "ipad", "iPad Pro 11-inch (M4)");
    insertGranted("holder", udidNumber(1), 30, 600);
    insertQueued("a");
    insertQueued("tablet", R"(["ipad"])");
    insertQueued("b");
    const auto id = insertQueued("c");
    QueueDB db(dbPath());
    const auto me = AgentQueue::get(db, id);
    // The holder's 600 seconds come first, then a and b with 30 minutes of use and 30 seconds of
    // wiping each. The tablet request waits for the other device and is left out, so c is third in
    // line and not fourth.
    EXPECT_EQ(queue.scheduler().estimate(db, me, now), 600 + 2 * (1800 + 30));  // 4260 s
    EXPECT_EQ(queue.scheduler().position(db, me), 3);
}

TEST_F(QueueSchedulerTest, EstimateCountsOffersAndWipesAsBusy) {
    fake->add(1);
    const auto offered = insertQueued("offered", R"(["iphone"])", 10);
    sql("UPDATE requests SET state = 'allocated', udid = ? WHERE id = ?", {udidNumber(1), offered});
    const auto id = insertQueued("me");
    QueueDB db(dbPath());
    // An offered request counts as if it were confirmed at the last moment and then used in full:
    // 120 seconds to claim plus 10 minutes gives 720. Once its simulator is being wiped, only the
    // 30 seconds for the wipe remain.
    EXPECT_EQ(queue.scheduler().estimate(db, AgentQueue::get(db, id), now), 120 + 600);
    sql("UPDATE requests SET state = 'reclaiming' WHERE id = ?", {offered});
    EXPECT_EQ(queue.scheduler().estimate(db, AgentQueue::get(db, id), now), 30);
    const auto nothing = insertQueued("watch", R"(["watch"])");
    // The pool has no device of this kind, so there is no estimate at all rather than a zero, yet
    // the request still has a place in line.
    EXPECT_FALSE(queue.scheduler().estimate(db, AgentQueue::get(db, nothing), now));
    EXPECT_EQ(queue.scheduler().position(db, AgentQueue::get(db, nothing)), 1);
}

TEST(QueueSchedulerRules, Recommend) {
    // The rows fit a first value of half the estimate, held between 10 and 120, and a second that
    // is the larger of twice the first and the first plus 30. An estimate of 100 gives 50 and
    // max(100, 80) = 100; 30 gives 15 and max(30, 45) = 45. No estimate counts like 0.
    const std::pair<std::optional<double>, std::pair<int64_t, int64_t>> cases[] = {
        {std::nullopt, {10, 40}}, {0, {10, 40}},      {30, {15, 45}},
        {100, {50, 100}},         {1000, {120, 240}}, {241, {120, 240}},
    };
    for (const auto& [estimate, expected] : cases) {
        EXPECT_EQ(QueueScheduler::recommend(estimate), expected) << estimate.value_or(-1);
    }
}

TEST(QueueSchedulerRules, Fmt) {
    EXPECT_EQ(QueueScheduler::fmt(std::nullopt), "?");
    EXPECT_EQ(QueueScheduler::fmt(30), "30");
    EXPECT_EQ(QueueScheduler::fmt(2.5), "2.5");
    EXPECT_EQ(QueueScheduler::fmt(0.1), "0.1");
    EXPECT_EQ(QueueScheduler::fmt(-4), "-4");
}

TEST(QueueSchedulerRules, ServesAndKinds) {
    // Kinds match as whole names without regard to case, so "iphone" does not take in "iphone
    // duo", and an empty list matches nothing.
    const auto duo = poolDevice(1, "iphone duo", "iPhone Duo");
    EXPECT_TRUE(QueueScheduler::serves(duo, {"ipad", "IPHONE DUO"}));
    EXPECT_TRUE(QueueScheduler::serves(duo, {"iPhone duo"}));
    EXPECT_FALSE(QueueScheduler::serves(duo, {"iphone"}));
    EXPECT_FALSE(QueueScheduler::serves(duo, {}));

    // Text that is not JSON, JSON that is not an array and a null column all decode to an empty
    // list instead of throwing, and no device serves an empty list.
    const std::pair<std::optional<std::string>, std::vector<std::string>> cases[] = {
        {R"(["iPhone Duo","ipad"])", {"iPhone Duo", "ipad"}},
        {"not json", {}},
        {R"({"a":1})", {}},
        {std::nullopt, {}},
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(RequestRow::decodeKinds(text), expected);
    }
}

TEST_F(QueueSchedulerTest, TheSnapshotIsReusedForItsLifetimeAcrossQueueObjects) {
    // Limits belong to the queue object while the stored snapshot sits in the shared database, so
    // the lifetime has to be set on both objects.
    queue.scheduler().limits().snapshotTTL = 3;
    fake->add(1);
    queue.scheduler().snapshot();
    now += 2;
    auto other = makeQueue();
    other.scheduler().limits().snapshotTTL = 3;
    other.scheduler().snapshot();
    EXPECT_EQ(fake->snapshots, 1);
    // The snapshot's age is now 3, equal to its lifetime, and that already counts as too old; at 2
    // it was still reused.
    now += 1;
    EXPECT_EQ(queue.scheduler().snapshot(), fake->picture);
    EXPECT_EQ(fake->snapshots, 2);

    // The clock has not moved, so the stored snapshot is still young enough. Only its unreadable
    // body forces a new reading, which then overwrites the bad row.
    sql("UPDATE snapshot SET body = 'garbage'");
    queue.scheduler().snapshot();
    EXPECT_EQ(fake->snapshots, 3);
    EXPECT_EQ(sql("SELECT body FROM snapshot").front().s("body"),
              nlohmann::json(fake->picture).dump());
}

TEST_F(QueueSchedulerTest, ASimulatorListedTwiceInThePoolIsOfferedOnce) {
    fake->add(1);
    // If both entries counted as free simulators, b would be offered the very one that a got in
    // the same step.
    fake->devices.push_back(poolDevice(1, "iphone", "iPhone 17 Pro"));
    const auto a = insertQueued("a");
    const auto b = insertQueued("b");
    EXPECT_NO_THROW(queue.scheduler().tick());
    EXPECT_EQ(state(a), "allocated");
    EXPECT_EQ(state(b), "queued");
}

}  // namespace
// A pool that keeps simulators warm: a turn that ends is wiped with its simulator kept booted
// when an agent waits for it (hand-on) or there is room to park it; otherwise, and in a pool
// without the warm object, it is shut down as before.
TEST_F(QueueSchedulerTest, AnEndingTurnIsWipedWarmOnlyWhenTheNextOneOrAParkingSpaceWantsIt) {
    struct Case {
        const char* name;
        std::optional<PoolWarm> warm;
        bool waiter;
        const char* wipe;
        const char* stateAfter;
        std::optional<std::string> warmAfter;
    };
    // In PoolWarm the first value switches hand-on to a waiting agent on, and the second is the
    // number of simulators that may stay parked.
    const Case cases[] = {
        {"no warm object, an agent waits", std::nullopt, true, "release", "Shutdown", {}},
        {"hand-on, an agent waits", PoolWarm{true, 0}, true, "release warm", "Booted", "ready"},
        {"hand-on, nobody waits", PoolWarm{true, 0}, false, "release", "Shutdown", {}},
        {"room to park, nobody waits", PoolWarm{false, 1}, false, "release warm", "Booted",
         "parked"},
    };
    const auto udid = udidNumber(1);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        startAfresh();
        fake->warmSettings = c.warm;
        fake->add(1);
        fake->setState(udid, "Booted");
        const auto holder = insertGranted("holder", udid, 30, 600);
        const auto waiter = c.waiter ? insertQueued("waiter") : std::string();

        // The waiter must be queued before this call, because the kind of wipe depends on who is
        // waiting. The offer comes out of release() as well: the waiter is allocated without a
        // tick().
        queue.release(holder, false);
        EXPECT_EQ(fake->calls.front(), std::string(c.wipe) + " " + udid);
        EXPECT_EQ(fake->picture.states[udid], c.stateAfter);
        const auto warm = fake->picture.warm.find(udid);
        EXPECT_EQ(warm != fake->picture.warm.end() ? std::optional(warm->second) : std::nullopt,
                  c.warmAfter);
        if (!c.waiter) continue;
        ASSERT_EQ(state(waiter), "allocated");
        // Cleared so that index 1 below counts from the start of the check and not from the
        // release.
        fake->calls.clear();
        queue.check(waiter, true, true);
        EXPECT_EQ(state(waiter), "granted");
        // The grant takes the warm simulator over before its (quick) boot.
        if (c.warmAfter) {
            EXPECT_EQ(fake->calls.at(1), "take warm " + udid);
        }
        EXPECT_FALSE(fake->picture.warm.contains(udid));
    }
}

TEST_F(QueueSchedulerTest, ARunOutTurnIsHandedOnWarmToTheAgentWaitingForIt) {
    fake->warmSettings = PoolWarm{true, 0};
    fake->add(1);
    fake->setState(udidNumber(1), "Booted");
    const auto holder = insertGranted("holder", udidNumber(1), 30, 60);
    // The 600 lets the waiter outlast the 61 seconds below. A request with the default check-in
    // time would have expired by then, leaving nobody to hand the simulator to.
    const auto waiter = insertQueued("waiter", R"(["iphone"])", 30, 600);
    now += 61;
    queue.scheduler().tick();
    EXPECT_EQ(fake->calls.front(), "release warm " + udidNumber(1));
    EXPECT_EQ(state(holder), "ended");
    EXPECT_EQ(state(waiter), "allocated");
    EXPECT_EQ(fake->picture.states[udidNumber(1)], "Booted");
}

TEST_F(QueueSchedulerTest, AWarmSimulatorIsOfferedFirstAndEvenAtTheBootedCap) {
    struct Case {
        const char* name;
        int64_t cap;
        bool warm;
        std::optional<std::string> offered;
    };
    const Case cases[] = {
        {"room for a boot: the warm one first", 8, true, udidNumber(2)},
        {"at the cap: the warm one", 1, true, udidNumber(2)},
        {"at the cap, booted but not warm: none", 1, false, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        startAfresh();
        fake->warmSettings = PoolWarm{false, 1};
        fake->add(1);
        fake->add(2);
        fake->setState(udidNumber(2), "Booted");
        // The mark is what makes a booted simulator available. Offering it needs no further boot,
        // so a cap of 1 that device 2 already fills does not stand in the way. Without the mark
        // device 2 counts as in use, and device 1 would need a boot the cap forbids.
        if (c.warm) fake->picture.warm[udidNumber(2)] = "parked";
        queue.scheduler().limits().cap = c.cap;
        const auto id = insertQueued("asker");
        queue.scheduler().tick();
        EXPECT_EQ(row(id).s("udid"), c.offered);
    }
}

TEST_F(QueueSchedulerTest, AStepTendsTheWarmSimulatorsNobodyIsChanging) {
    fake->warmSettings = PoolWarm{true, 1};
    for (int n = 1; n <= 6; ++n) {
        fake->add(n);
        fake->setState(udidNumber(n), "Booted");
    }
    // 1: granted, but its claim died before it took the simulator over: woken.
    insertGranted("granted", udidNumber(1), 30, 600);
    fake->picture.warm[udidNumber(1)] = "parked";
    // 2: a park cut short, nobody holds it: repaired.
    fake->picture.warm[udidNumber(2)] = "stale";
    // 3: a warm wipe cut short while its turn is still being reclaimed: the turn's again wipe.
    insertGranted("wiped", udidNumber(3), 30, 600);
    // The wipe is dated now, so its five-minute retry is not yet due and this step makes no call
    // for device 3.
    sql("UPDATE requests SET state = 'reclaiming', reclaim_started = ? WHERE agent = 'wiped'",
        {now});
    fake->picture.warm[udidNumber(3)] = "stale";
    // 4 and 5: parked and ready with room for one: the ready one is shut down.
    fake->picture.warm[udidNumber(4)] = "parked";
    fake->picture.warm[udidNumber(5)] = "ready";
    // 6: a live process is wiping it warm: left alone.
    fake->picture.warm[udidNumber(6)] = "wiping";

    queue.scheduler().tick();
    // Comparing the whole list also proves that devices 3, 4 and 6 got no call.
    EXPECT_EQ(fake->calls,
              (std::vector<std::string>{"wake " + udidNumber(1), "repair " + udidNumber(2),
                                        "retire " + udidNumber(5)}));
}

}  // namespace kettle::testing
