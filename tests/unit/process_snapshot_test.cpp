/*
 * Checks how a process snapshot is walked and how it is captured. The tree tests build small
 * process tables by hand, where parent links may be missing or circular, and sort the pids where
 * sibling order does not matter. The capture test forks two real processes and compares the
 * memory, CPU time and start time recorded for them with what they did. It depends on ProcessPair
 * returning only after both have reported, and on the pair staying alive until the test ends.
 */
#include "base/process_snapshot.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <ctime>

namespace kettle {
namespace {

ProcInfo proc(int32_t pid, int32_t ppid) {
    ProcInfo info;
    info.pid = pid;
    info.ppid = ppid;
    return info;
}

// The map is keyed by pid and emplace keeps the first entry, so two entries with one pid would
// silently become one.
ProcessSnapshot snapshotOf(std::initializer_list<ProcInfo> procs) {
    ProcessSnapshot::ProcMap map;
    for (const auto& info : procs) map.emplace(info.pid, info);
    return ProcessSnapshot(Clock::now(), std::move(map));
}

std::vector<int32_t> sorted(std::vector<int32_t> pids) {
    std::sort(pids.begin(), pids.end());
    return pids;
}

TEST(ProcessSnapshotTree, FollowsChildrenDepthFirst) {
    // 10 ─┬─ 11 ── 13
    //     └─ 12
    // 20 (elsewhere), and 31 whose parent 30 is not in the snapshot.
    const auto snapshot = snapshotOf(
        {proc(10, 1), proc(11, 10), proc(12, 10), proc(13, 11), proc(20, 1), proc(31, 30)});
    struct Case {
        int32_t root;
        std::vector<int32_t> expected;
    };
    for (const auto& c : {Case{10, {10, 11, 12, 13}}, Case{11, {11, 13}}, Case{12, {12}},
                          Case{30, {31}}, Case{99, {}}}) {
        const auto tree = snapshot.tree(c.root);
        EXPECT_EQ(sorted(tree), c.expected) << c.root;
        // Root 30 has a child in the table but no entry of its own, so its tree starts with 31.
        // The root comes first only when the snapshot holds it.
        if (!tree.empty() && snapshot.procs().contains(c.root)) {
            EXPECT_EQ(tree.front(), c.root);
        }
    }
    // The last-stored child comes first, and each child's subtree follows it directly.
    const auto tree = snapshot.tree(10);
    EXPECT_EQ(tree[1], snapshot.children().at(10).back());
    const auto at = [&](int32_t pid) { return std::find(tree.begin(), tree.end(), pid); };
    // Holds for either sibling order: the walk gives 10, 12, 11, 13 or 10, 11, 13, 12.
    EXPECT_EQ(at(13), at(11) + 1);
}

TEST(ProcessSnapshotTree, ChildrenListedUnderEveryParent) {
    const auto snapshot = snapshotOf({proc(5, 4), proc(6, 4), proc(7, 5)});
    EXPECT_EQ(sorted(snapshot.children().at(4)), (std::vector<int32_t>{5, 6}));
    EXPECT_EQ(snapshot.children().at(5), (std::vector<int32_t>{7}));
    // A leaf has no entry at all rather than an empty list, so at() would throw for it.
    EXPECT_FALSE(snapshot.children().contains(7));
}

TEST(ProcessSnapshotTree, TreesOfSeveralRootsListEachMemberOnce) {
    const auto snapshot = snapshotOf({proc(10, 1), proc(11, 10), proc(12, 11), proc(20, 1)});
    // 11 already lies in the tree of 10, so naming both must not list 11 and 12 twice. 99 is
    // unknown and adds nothing.
    EXPECT_EQ(sorted(snapshot.trees({10, 11, 99})), (std::vector<int32_t>{10, 11, 12}));
    EXPECT_EQ(sorted(snapshot.trees({1})), (std::vector<int32_t>{10, 11, 12, 20}));
    EXPECT_TRUE(snapshot.trees({}).empty());
}

TEST(ProcessSnapshotTree, ACycleEndsTheWalk) {
    // Pid reuse can make a stale parent link point back into the tree.
    const auto snapshot = snapshotOf({proc(1, 2), proc(2, 1)});
    EXPECT_EQ(sorted(snapshot.tree(1)), (std::vector<int32_t>{1, 2}));
}

/// A parent and a grandchild forked by the test. The grandchild maps and touches `bytes` of
/// private memory and burns about `cpuMillis` of CPU; both stay until the object ends.
class ProcessPair {
  public:
    ProcessPair(size_t bytes, long cpuMillis) {
        // The ready pipe carries one byte from each process to the test. Nothing is written to the
        // hold pipe: its closing is the signal to leave.
        int ready[2], hold[2];
        if (pipe(ready) != 0 || pipe(hold) != 0) throw std::runtime_error("pipe");
        parent_ = fork();
        if (parent_ == 0) {
            close(ready[0]);
            // A write end left open in either child would keep their reads on hold from ending,
            // even after the test closes its own.
            close(hold[1]);
            if (fork() == 0) {
                void* memory = mmap(nullptr, bytes, PROT_READ | PROT_WRITE,
                                    MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
                // Anonymous pages take up memory only once written, so the mapping alone would not
                // show in the footprint.
                if (memory != MAP_FAILED) std::memset(memory, 0x5a, bytes);
                burn(cpuMillis);
                (void)!write(ready[1], "g", 1);
                char byte;
                (void)!read(hold[0], &byte, 1);
                // _exit skips the exit handlers and the buffered output that fork copied from the
                // test process.
                _exit(0);
            }
            (void)!write(ready[1], "p", 1);
            char byte;
            (void)!read(hold[0], &byte, 1);
            // Reaps the grandchild first, so waiting for the parent in the destructor covers both.
            while (wait(nullptr) > 0) {
            }
            _exit(0);
        }
        // With the test's own write end open, the read below would not reach end of file if both
        // children died early.
        close(ready[1]);
        close(hold[0]);
        hold_ = hold[1];
        char bytesRead[2];
        size_t got = 0;
        while (got < 2) {
            const ssize_t n = read(ready[0], bytesRead + got, 2 - got);
            if (n <= 0) break;
            got += static_cast<size_t>(n);
        }
        close(ready[0]);
    }
    ~ProcessPair() {
        // Must come before waitpid: the parent sits in its read until this end closes, so the
        // other order would hang.
        close(hold_);
        waitpid(parent_, nullptr, 0);
    }
    pid_t parent() const { return parent_; }

  private:
    // Counts the CPU time of the process, not wall time, so waiting for a core does not shorten
    // the work. The nanosecond part may be negative: from 1.9 s to 2.2 s gives 1000 - 700 = 300
    // ms.
    static void burn(long millis) {
        timespec start{}, now{};
        clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &start);
        volatile unsigned long spin = 0;
        do {
            for (int i = 0; i < 100000; ++i) spin = spin + 1;
            clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
        } while ((now.tv_sec - start.tv_sec) * 1000 + (now.tv_nsec - start.tv_nsec) / 1000000 <
                 millis);
    }

    pid_t parent_ = -1;
    int hold_ = -1;
};

TEST(ProcessSnapshotCapture, SeesATreeWithItsMemoryAndCPU) {
    constexpr size_t bytes = 64u << 20;
    ProcessPair pair(bytes, 300);
    const auto before = Clock::now();
    const auto snapshot = ProcessSnapshot::capture({pair.parent()});
    EXPECT_GE(snapshot.taken(), before);

    const auto tree = snapshot.tree(pair.parent());
    ASSERT_EQ(tree.size(), 2u);
    EXPECT_EQ(tree[0], pair.parent());
    const ProcInfo& parent = snapshot.procs().at(tree[0]);
    const ProcInfo& child = snapshot.procs().at(tree[1]);
    EXPECT_EQ(parent.ppid, getpid());
    EXPECT_EQ(child.ppid, parent.pid);
    EXPECT_FALSE(child.name.empty());
    ASSERT_TRUE(parent.footprint && child.footprint);
    EXPECT_GE(*child.footprint, static_cast<int64_t>(bytes));
    // Both start from this process's own memory (much larger under sanitizers); only the child
    // touched the extra bytes.
    EXPECT_GE(*child.footprint - *parent.footprint, static_cast<int64_t>(bytes) * 3 / 4);
    EXPECT_GE(child.cpuNanos, 200'000'000u);
    ASSERT_TRUE(child.startTime);
    EXPECT_LE(*child.startTime, Clock::now());
    EXPECT_GT(*child.startTime, before - std::chrono::seconds(10));

    // This process is there too, outside the tree and so not measured; a second snapshot keeps
    // the same start time and measures no memory when asked for none.
    ASSERT_TRUE(snapshot.procs().contains(getpid()));
    EXPECT_FALSE(snapshot.procs().at(getpid()).footprint);
    const auto again = ProcessSnapshot::capture({});
    const ProcInfo& childAgain = again.procs().at(child.pid);
    EXPECT_EQ(childAgain.startTime, child.startTime);
    EXPECT_GE(childAgain.cpuNanos, child.cpuNanos);
    EXPECT_FALSE(childAgain.footprint);
}

}  // namespace
}  // namespace kettle
