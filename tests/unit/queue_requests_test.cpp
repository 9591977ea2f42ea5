/*
 * Drives the life of a request through AgentQueue: asked for, queued, offered, granted, extended,
 * then released, cancelled, failed or reclaimed. Calls run against a real scratch database and the
 * fake simulators, and the tests compare the returned map with the stored row, the leases and the
 * recorded calls. Time moves only when a test changes it, so deadlines are exact numbers. The
 * later tests use the fake's hooks to run a second queue on the same database in the middle of a
 * boot or wipe, which reproduces two processes racing without threads.
 */
#include <gtest/gtest.h>

#include "queue/queue_limits.h"
#include "queue/request_table.h"
#include "queue_fakes.h"

namespace kettle::testing {
namespace {

using nlohmann::json;

// Adds shorthands over the shared queue fixture: ask sends a request with an empty purpose, and id
// reads the request id out of an answer.
class QueueRequestsTest : public QueueTest {
  protected:
    json ask(const std::string& agent, double minutes = 30,
             std::vector<std::string> device = {"iphone"}, bool boot = false) {
        return queue.request(agent, minutes, device, "", boot);
    }
    static std::string id(const json& map) { return map.at("request_id").get<std::string>(); }
};

// Refused requests throw and leave no row behind. The empty pool is reported before the arguments
// matter.
TEST_F(QueueRequestsTest, RequestValidation) {
    EXPECT_EQ(thrown([&] { ask("a"); }), "there is no simulator pool yet; call init_pool first");
    fake->add(1);
    fake->add(2, "ipad", "iPad Pro 11-inch (M4)");
    // NaN compares false with both limits, so it has its own case. When no wanted kind exists, the
    // message lists the names and kinds the pool does hold.
    const std::pair<std::function<void()>, std::string> cases[] = {
        {[&] { ask(" \t "); },
         "agent is required: pass a name that is stable for this agent, such as its worktree or "
         "session"},
        {[&] { ask("a", 0.5); }, "minutes must be between 1 and 240"},
        {[&] { ask("a", 241); }, "minutes must be between 1 and 240"},
        {[&] { ask("a", std::nan("")); }, "minutes must be between 1 and 240"},
        {[&] {
             ask("a", 30, {"watch", "tv"});
         },
         "the pool has no watch or tv device; it holds iPad Pro 11-inch (M4), iPhone 17 Pro, "
         "ipad, iphone"},
        {[&] {
             ask("a", 30, {" ", ""});
         },
         "the pool has no  device; it holds iPad Pro 11-inch (M4), iPhone 17 Pro, ipad, iphone"},
    };
    for (const auto& [call, message] : cases) EXPECT_EQ(thrown(call), message);
    EXPECT_TRUE(sql("SELECT id FROM requests").empty());

    // Both limits, 1 and 240 minutes, are themselves allowed.
    EXPECT_EQ(ask("one", 1).at("status"), "granted");
    // Blanks are trimmed from agent and kind. The kind matches the pool in any case but is stored
    // as typed, so the row holds IPAD.
    EXPECT_EQ(ask("  two\t", 240, {" IPAD "}).at("status"), "granted");
    EXPECT_EQ(sql("SELECT agent, kinds FROM requests WHERE agent = 'two'").front().s("kinds"),
              R"(["IPAD"])");
}

// When a simulator is free, one call queues, leases and grants; the agent needs no second step.
TEST_F(QueueRequestsTest, AFreeSimulatorIsGrantedByTheSameCall) {
    fake->add(1);
    const auto map = ask("a1", 30, {"iphone"});
    const auto u = udidNumber(1);
    // 30 minutes from 15:06:40 end at 15:36:40, which is 1800 s away. extend_before_s is 1800 -
    // 120 = 1680, so the agent is told to extend two minutes before the end.
    EXPECT_EQ(
        map,
        (json{
            {"agent", "a1"},
            {"device", {"iphone"}},
            {"extend_before_s", 1680},
            {"lease_expires_at", "2025-06-15T15:36:40Z"},
            {"lease_id", id(map)},
            {"minutes", 30},
            {"name", "Harbor iPhone 17 Pro 1"},
            {"next", "It's your turn. Pass udid " + u + " to xcodebuild (-destination 'id=" + u +
                         "'), the Xcode MCP server and rocketsim --udid. Your time ends "
                         "at 2025-06-15T15:36:40Z: call extend_lease(lease_id, minutes) "
                         "before then if you need longer, and release_simulator(lease_id) "
                         "as soon as you are done for now."},
            {"remaining_s", 1800},
            {"request_id", id(map)},
            {"status", "granted"},
            {"udid", u},
        }));
    // The comparison above treats 30 and 30.0 as equal, so only the printed text can show that
    // whole minutes are written without a fraction.
    EXPECT_EQ(map.dump().find("30.0"), std::string::npos);
    EXPECT_TRUE(id(map).starts_with("req_"));
    // "req_" plus 12 characters.
    EXPECT_EQ(id(map).size(), 16u);
    EXPECT_EQ(fake->leases.at(u), id(map));
    EXPECT_EQ(fake->calls, std::vector<std::string>{"lease " + u + " a1"});  // boot false

    // The first simulator is taken, so the second agent gets the new one, and asking for a boot
    // makes that the last recorded call.
    fake->add(2);
    ask("a2", 10, {"iphone"}, true);
    EXPECT_EQ(fake->calls.back(), "boot " + udidNumber(2));
}

// The estimate is the 600 s left on the holder's turn. The deadline is 240 s after the call,
// 15:06:40 to 15:10:40, and the advice is to check in after half of that.
TEST_F(QueueRequestsTest, AQueuedRequestIsToldItsPlaceWaitAndDeadline) {
    fake->add(1);
    insertGranted("holder", udidNumber(1), 30, 600);
    const auto map = ask("me", 20);
    EXPECT_EQ(map, (json{
                       {"agent", "me"},
                       {"check_after_s", 120},
                       {"device", {"iphone"}},
                       {"estimated_wait_s", 600},
                       {"expires_at", "2025-06-15T15:10:40Z"},
                       {"minutes", 20},
                       {"next",
                        "Wait your turn. Call wait_for_simulator(request_id) now, or "
                        "check_request(request_id) within 120s. If you do not check in by "
                        "2025-06-15T15:10:40Z the request is dropped. Call cancel_request "
                        "if you no longer need a simulator."},
                       {"position", 1},
                       {"request_id", id(map)},
                       {"status", "queued"},
                       {"ttl_s", 240},
                   }));
    now += 100;
    // Without renewal 140 s would remain after 100 s; a check-in starts the full 240 s again and
    // records the time in last_seen.
    EXPECT_EQ(queue.check(id(map), true, false).at("ttl_s"), 240);
    EXPECT_EQ(row(id(map)).d("last_seen"), now);
}

// A second request from the same agent returns the first one with a note, even when it names
// another kind of device. Only the end of the turn makes room for a new request.
TEST_F(QueueRequestsTest, OneSimulatorPerAgentUntilTheTurnEnds) {
    fake->add(1);
    fake->add(2, "ipad", "iPad Pro 11-inch (M4)");
    const auto first = ask("a", 30);
    const auto again = ask("a", 10, {"ipad"});
    EXPECT_EQ(id(again), id(first));
    EXPECT_EQ(again.at("note"), "One simulator per agent: you already have request " + id(first) +
                                    " (granted). Use that one; release_simulator or cancel_request "
                                    "it before asking for a different device.");
    // The repeated call must not have added a row.
    EXPECT_EQ(sql("SELECT COUNT(*) AS n FROM requests").front().d("n"), 1);
    queue.release(id(first), false);
    EXPECT_NE(id(ask("a", 10, {"ipad"})), id(first));
}

// The limit counts waiting requests, not the granted one: 32 rows wait besides the holder. The
// refused request is not stored.
TEST_F(QueueRequestsTest, TheQueueHoldsAtMostMaxQueueWaitingRequests) {
    fake->add(1);
    insertGranted("holder", udidNumber(1), 30, 600);
    for (int n = 0; n < 32; ++n) insertQueued("w" + std::to_string(n), R"(["iphone"])", 30, 1000);
    EXPECT_EQ(thrown([&] { ask("late"); }),
              "the queue is full (32 waiting); try again in a few minutes");
    EXPECT_TRUE(sql("SELECT id FROM requests WHERE agent = 'late'").empty());
}

// An extension runs from the present when the turn has already ended, and from the old end when
// that still lies ahead.
TEST_F(QueueRequestsTest, OvertimeAndExtension) {
    fake->add(1);
    const auto id = insertGranted("a", udidNumber(1), 30, 100);
    auto map = queue.status(id);
    EXPECT_EQ(map.at("remaining_s"), 100);
    // 100 - 120 would be negative, so the value stops at 0.
    EXPECT_EQ(map.at("extend_before_s"), 0);  // less than 120 s left

    // The turn had 100 s left, so 130 s later it is 30 s over. It stays granted because nobody is
    // waiting.
    now += 130;
    map = queue.status(id);
    EXPECT_EQ(map.at("remaining_s"), -30);
    EXPECT_EQ(map.at("overtime_s"), 30);
    EXPECT_EQ(map.at("next"),
              "Your time is up and you are in overtime because nobody is waiting. The simulator "
              "goes to the next agent who asks. Extend now with extend_lease if you still need "
              "it, otherwise release_simulator(lease_id).");

    // Ten minutes from now, not from the missed end; the 30 s of overtime are not deducted. The
    // total becomes 30 + 10 = 40 minutes.
    map = queue.extend(id, 10);
    EXPECT_EQ(row(id).d("lease_expires_at"), now + 600);  // counted from the call
    EXPECT_EQ(map.at("minutes"), 40);
    EXPECT_EQ(map.at("remaining_s"), 600);
    EXPECT_FALSE(map.contains("note"));

    insertQueued("b");
    insertQueued("c");
    // The end is still 600 s ahead, so 5 more minutes make 600 + 300 = 900 s. Waiting agents do
    // not block the extension, they only add the note.
    map = queue.extend(id, 5);
    EXPECT_EQ(row(id).d("lease_expires_at"), now + 900);  // added to a future end
    EXPECT_EQ(map.at("note"), "2 agent(s) are waiting; release as soon as you are done for now.");
    EXPECT_EQ(thrown([&] { queue.extend(id, 0); }), "minutes must be between 1 and 240");
}

// A call that does not fit the state of the request changes nothing and explains itself in a note,
// so a repeated call does no harm. Only an id that does not exist throws.
TEST_F(QueueRequestsTest, OperationsInTheWrongStateAnswerWithANote) {
    fake->add(1);
    const auto granted = id(ask("a"));
    EXPECT_EQ(queue.cancel(granted).at("note"),
              "Only a queued or offered request can be cancelled; release_simulator ends a "
              "granted turn.");
    EXPECT_EQ(state(granted), "granted");

    // The pool has one simulator and agent a holds it, so b has to queue.
    const auto queued = id(ask("b"));
    EXPECT_EQ(queue.extend(queued, 5).at("note"), "Only a granted turn can be extended.");
    EXPECT_EQ(queue.release(queued, false).at("note"), "Only a granted turn can be released.");

    const auto released = queue.release(granted, true);
    // The steps under done are those the simulator side returned for the wipe.
    EXPECT_EQ(released.at("done"), json({"shut down"}));
    EXPECT_EQ(released.at("next"),
              "Released. Thanks for handing it back. Call request_simulator "
              "when you need another turn.");
    EXPECT_EQ(released.at("status"), "released");
    EXPECT_EQ(fake->calls.back(), "release " + udidNumber(1) + " keep-apps");
    // The release itself hands the simulator on: b is offered it without having made another call.
    EXPECT_EQ(state(queued), "allocated");  // offered on at once
    EXPECT_EQ(queue.release(granted, false).at("note"), "Only a granted turn can be released.");
    EXPECT_EQ(thrown([&] { queue.status("nosuchid"); }), "unknown request_id nosuchid");
}

// Passing false as the second argument of check withdraws the request, with the same effect as
// cancel.
TEST_F(QueueRequestsTest, CancelWithdrawsAQueuedOrOfferedRequest) {
    fake->add(1);
    insertGranted("holder", udidNumber(1), 30, 600);
    const auto queued = id(ask("b"));
    const auto map = queue.check(queued, false, false);
    EXPECT_EQ(map.at("status"), "cancelled");
    EXPECT_EQ(map.at("ended_reason"), "cancelled by the agent");
    EXPECT_EQ(map.at("next"),
              "This request is finished. Call request_simulator again if you need a simulator.");

    const auto offered = insertQueued("c");
    // The offer is written directly, with its lease in the fake, so that cancel has something to
    // give back.
    sql("UPDATE requests SET state = 'allocated', udid = ?, expires_at = ? WHERE id = ?",
        {udidNumber(2), now + 120, offered});
    fake->leases[udidNumber(2)] = offered;
    EXPECT_EQ(queue.cancel(offered).at("status"), "cancelled");
    // Without this drop the simulator would stay blocked by a request that has ended.
    EXPECT_FALSE(fake->leases.contains(udidNumber(2)));
}

// The offer lasts 120 s, from 15:06:40 to 15:08:40.
TEST_F(QueueRequestsTest, AnOfferedRequestIsShownItsSimulatorAndDeadline) {
    fake->add(1);
    const auto id = insertQueued("a");
    queue.scheduler().tick();
    QueueDB db(dbPath());
    // view only describes the row. Going through check would count as the confirmation and turn
    // the offer into a grant before it could be seen.
    const auto map = queue.view(db, AgentQueue::get(db, id), now);
    EXPECT_EQ(map.at("udid"), udidNumber(1));
    EXPECT_EQ(map.at("name"), "Harbor iPhone 17 Pro 1");
    EXPECT_EQ(map.at("claim_by"), "2025-06-15T15:08:40Z");
    EXPECT_EQ(map.at("next"),
              "A simulator is being held for you. Confirm with "
              "check_request(request_id) or wait_for_simulator(request_id) before "
              "2025-06-15T15:08:40Z or it goes to the next agent.");
}

// The queue believes the simulator is free until writing the lease fails. The request then goes
// back to waiting, without a simulator and with a deadline 40 s from now.
TEST_F(QueueRequestsTest, ALeaseHeldElsewherePutsTheRequestBackInLine) {
    fake->add(1);
    fake->leases[udidNumber(1)] = "req_someoneelse";
    // Marked as foreign, the lease has no request id the queue could look up, so it cannot be
    // cleared as a leftover.
    fake->foreignLeases.insert(udidNumber(1));
    const auto map = ask("a");
    EXPECT_EQ(map.at("status"), "queued");
    EXPECT_FALSE(row(id(map)).s("udid"));
    EXPECT_EQ(row(id(map)).d("expires_at"), now + 40);
}

// The boot error is cut to 200 of its 300 characters. The lease must go as well, or a failed
// request would keep the simulator from everyone.
TEST_F(QueueRequestsTest, AFailedBootEndsTheRequestAndDropsTheLease) {
    fake->add(1);
    fake->bootFailure = std::string(300, 'x');
    const auto map = ask("a", 30, {"iphone"}, true);
    EXPECT_EQ(map.at("status"), "failed");
    EXPECT_EQ(map.at("ended_reason"), "boot failed: " + std::string(200, 'x'));
    EXPECT_TRUE(fake->leases.empty());
}

// Overtime ends as soon as the queue takes a step while someone waits. status takes no step and
// still shows the turn as granted; check does, and finds it reclaimed.
TEST_F(QueueRequestsTest, AReclaimedTurnIsShownAsOver) {
    fake->add(1);
    const auto held = insertGranted("first", udidNumber(1), 30, -1);
    insertQueued("second");
    const auto map = queue.status(held);  // no step: still granted, in overtime
    EXPECT_EQ(map.at("status"), "granted");
    const auto over = queue.check(held, true, false);
    EXPECT_EQ(over.at("status"), "turn_over");
    EXPECT_EQ(over.at("next_agent"), "second");
    EXPECT_EQ(over.at("next"),
              "Your turn is over: your 30 minutes ran out and second was waiting; the simulator "
              "was wiped and handed on. Stop using udid " +
                  udidNumber(1) + ". Call request_simulator again if you need another turn.");
}

TEST_F(QueueRequestsTest, WaitIsClampedAndReturnsOnceGranted) {
    fake->add(1);
    const auto holder = insertGranted("holder", udidNumber(1), 30, 600);
    const auto waiting = id(ask("me"));
    // The wait is held between 1 and 300 s and sleeps in rounds of at most a second: 3.5 s takes 4
    // rounds, 1000 is cut to 300, and 0 and NaN both become 1.
    const std::pair<double, size_t> cases[] = {{0, 1}, {1000, 300}, {3.5, 4}, {std::nan(""), 1}};
    for (const auto& [longest, rounds] : cases) {
        sleeps.clear();
        // Sleeping moves only the wall clock, not now, so the waiting request never reaches its
        // check-in deadline during the 300 rounds.
        EXPECT_EQ(queue.wait(waiting, longest, false).at("status"), "queued");
        EXPECT_EQ(sleeps.size(), rounds) << longest;
    }
    sleeps.clear();
    // This sleep ends the holder's turn and leaves the wall clock where it is, so the wait can
    // finish only by being granted.
    queue.setWaitClock([this] { return wall; },
                       [&](double) {
                           sql("UPDATE requests SET state = 'released' WHERE id = ?", {holder});
                           fake->leases.clear();
                       });
    EXPECT_EQ(queue.wait(waiting, 45, false).at("status"), "granted");
}

// A lease whose request is finished or has no row is a leftover and may be replaced. It must be
// told apart from an outside lease, which has to be respected.
TEST_F(QueueRequestsTest, ALeaseLeftBehindByAFinishedOrUnknownRequestDoesNotBlockItsSimulator) {
    for (const bool known : {true, false}) {
        SCOPED_TRACE(known ? "finished request" : "unknown request");
        fake = std::make_shared<FakeDevices>();
        // The queue keeps the fake it was given, so it is rebuilt after the fake is replaced.
        queue = makeQueue();
        sql("DELETE FROM requests");
        fake->add(1);
        std::string stale = "req_000000000000";
        if (known) {
            stale = insertGranted("gone", udidNumber(1), 30, 600);
            sql("UPDATE requests SET state = 'released' WHERE id = ?", {stale});
        }
        fake->leases[udidNumber(1)] = stale;  // the release was killed before it dropped it
        const auto map = ask("next");
        EXPECT_EQ(map.at("status"), "granted");
        // The new request must own the lease now, otherwise its own release could not drop it
        // later.
        EXPECT_EQ(fake->leases[udidNumber(1)], id(map));
    }
}

// The limits count bytes and are inclusive: 256 and 4096 pass, one more of either is refused
// before anything is stored.
TEST_F(QueueRequestsTest, AgentNamesAndPurposesHaveALimit) {
    fake->add(1);
    EXPECT_EQ(thrown([&] { ask(std::string(257, 'a')); }), "agent must be at most 256 bytes");
    EXPECT_EQ(thrown([&] { queue.request("a", 30, {"iphone"}, std::string(4097, 'p'), false); }),
              "purpose must be at most 4096 bytes");
    EXPECT_TRUE(sql("SELECT id FROM requests").empty());
    EXPECT_EQ(queue.request(std::string(256, 'a'), 30, {"iphone"}, std::string(4096, 'p'), false)
                  .at("status"),
              "granted");
}

TEST_F(QueueRequestsTest, InvalidUTF8InAnAgentsTextsBecomesReplacementCharacters) {
    fake->add(1);
    fake->add(2);
    // The byte 0xff can never occur in UTF-8; it becomes U+FFFD, whose encoding is EF BF BD.
    const auto first = ask("agent\xff");
    EXPECT_EQ(first.at("agent"), "agent\xEF\xBF\xBD");
    // The same name as MCP, which replaces invalid bytes too, hands it on: one agent.
    EXPECT_EQ(ask("agent\xfe").at("request_id"), id(first));
    // One known kind in the list is enough, so the unreadable second kind does not make the
    // request fail.
    const auto other = queue.request("b", 30, {"iphone", "\xff"}, "why\xff", false);
    EXPECT_EQ(other.at("device"), (json{"iphone", "\xEF\xBF\xBD"}));
    EXPECT_EQ(sql("SELECT purpose FROM requests WHERE agent = 'b'").front().s("purpose"),
              "why\xEF\xBF\xBD");
    // The JSON library throws when it prints a string that is not valid UTF-8, so one bad name
    // left in the table would break the overview for everybody.
    EXPECT_NO_THROW(queue.overview().map(false).dump());
}

// The fake runs the hook after the boot was asked for and before it completes. The other release
// therefore shuts the simulator down first, and the boot then brings it up again.
TEST_F(QueueRequestsTest, ATurnReleasedWhileItsSimulatorBootsShutsItDownOnceUp) {
    fake->add(1);
    fake->whileBooting = [&] {
        // Another call (an agent's retry, a second shell) releases the turn meanwhile.
        auto other = makeQueue();
        other.release(sql("SELECT id FROM requests").front().s("id").value_or(""), false);
    };
    const auto map = ask("a", 30, {"iphone"}, true);
    EXPECT_EQ(map.at("status"), "released");
    // Only a further shutdown by the booting call, once it sees the turn is over, can leave this
    // state.
    EXPECT_EQ(fake->picture.states.at(udidNumber(1)), "Shutdown");
    EXPECT_TRUE(fake->leases.empty());
}

// The hook runs inside a's release, before the fake's shutdown. If b were granted the simulator at
// that moment, the rest of the wipe would hit b's work.
TEST_F(QueueRequestsTest, ALateReleaseNeverWipesTheNextHoldersSimulator) {
    fake->add(1);
    const auto first = id(ask("a", 1));
    const auto next = id(ask("b", 5));
    fake->whileWiping = [&] {
        // A's release is slow; meanwhile its time runs out and B checks in.
        sql("UPDATE requests SET lease_expires_at = ? WHERE id = ?", {now - 1, first});
        auto other = makeQueue();
        if (other.check(next, true, false).at("status") == "granted") {
            fake->setState(udidNumber(1), "Booted");  // B starts working on it
        }
    };
    queue.release(first, false);
    const auto seen = queue.status(next);
    // If b holds the turn, its simulator must still be booted; this would expose a wipe that went
    // on after the handover.
    if (seen.at("status") == "granted") {
        EXPECT_EQ(fake->picture.states.at(udidNumber(1)), "Booted");
    }
    EXPECT_EQ(state(first), "released");
    EXPECT_EQ(seen.at("status"), "allocated");  // handed on once A's wipe is done
}

// Two things have to hold: a later step by another agent completes the abandoned release, and the
// stalled process notices when it resumes.
TEST_F(QueueRequestsTest, AReleaseStalledHalfWayIsFinishedByALaterStepAndStopsItsOwnWipe) {
    fake->add(1);
    const auto first = id(ask("a", 1));
    const auto next = id(ask("b", 5));
    fake->whileWiping = [&] {
        // The releasing process stalls (or is killed) for more than five minutes, while B
        // keeps checking in.
        sql("UPDATE requests SET expires_at = ? WHERE id = ?", {now + 400, next});
        // One second more than five minutes, so the wipe counts as stuck.
        now += 301;
        auto other = makeQueue();
        // This check completes a's release and grants the simulator to b in the same call.
        other.check(next, true, false);
    };
    const auto released = queue.release(first, false);
    EXPECT_EQ(state(first), "released");
    EXPECT_EQ(row(first).s("ended_reason"), "released by the agent");
    EXPECT_EQ(queue.status(next).at("status"), "granted");
    // The stalled wipe stopped before touching the simulator the next turn now holds.
    EXPECT_EQ(fake->calls.back(), "stopped " + udidNumber(1));
    // The release that resumed reports the refused wipe, although the turn itself is recorded as
    // released.
    EXPECT_EQ(released.at("done"), json::array({"stopped"}));
}

// stillWiping is the question a wipe asks before it goes on. It also refreshes reclaim_started, so
// a long wipe that is still alive is not taken for a stuck one.
TEST_F(QueueRequestsTest, AWipeRenewsItsMarkOnlyOnceItIsOldAndStopsWhenTheTurnMovedOn) {
    fake->add(1);
    const auto id =
        queue.request("a", 5, {"iphone"}, "", false).at("request_id").get<std::string>();
    const auto udid = row(id).s("udid").value_or("");
    // goesOn is the expected answer; markAfter shows whether the mark was rewritten, as an age of
    // 0 means it was set to now.
    struct Case {
        double markAge;
        const char* state;
        bool goesOn;
        double markAfter;  // age of the mark afterwards
    };
    // A young mark is left alone, which saves a write, and one past the renewal age is reset. When
    // the state is no longer reclaiming the answer is no, and the mark stays as it was however old
    // it is.
    for (const auto& [markAge, rowState, goesOn, markAfter] : {
             Case{10, "reclaiming", true, 10},
             Case{kWipeMarkRenewSeconds + 1, "reclaiming", true, 0},
             Case{10, "ended", false, 10},
             Case{kStuckWipeSeconds + 1, "released", false, kStuckWipeSeconds + 1},
         }) {
        sql("UPDATE requests SET state = ?, reclaim_started = ? WHERE id = ?",
            {std::string(rowState), now - markAge, id});
        auto loan = queue.scheduler().store().connect();
        EXPECT_EQ(RequestTable::stillWiping(*loan, id, udid, now), goesOn) << markAge << rowState;
        // The clock does not move in this test, so the age of the mark can be compared exactly.
        EXPECT_EQ(row(id).d("reclaim_started"), now - markAfter) << markAge << rowState;
    }
}

}  // namespace
}  // namespace kettle::testing
