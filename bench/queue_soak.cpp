// A soak of the agent queue: agents run random request / check / wait / extend / release /
// cancel commands as real kettled processes on the stand-ins, some with a boot, and some of those
// processes are killed at a random moment. A sampler watches that no simulator ever has two live
// holders. At the end every turn is left to run out, and the program checks that the database
// is sound, that no lease outlives its turn, and that every pool simulator can be granted to a
// fresh agent. Prints the counts; exits 1 when a check failed.
//
//   queue_soak [--agents 10] [--seconds 600] [--pool 4] [--seed N]
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/json_file.h"
#include "base/shell.h"
#include "platform/executable_path.h"
#include "platform/spawn.h"
#include "program_options.h"
#include "queue/agent_queue.h"
#include "queue/queue_db.h"
#include "queue/simctl_queue_devices.h"
#include "scratch_home.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using SteadyClock = std::chrono::steady_clock;

// A flag that is not given keeps its default. The fixed seed starts every agent's random generator
// at the same point in each plain run, though process timing still changes how the agents
// interleave.
struct Options {
    int agents = 10;
    double seconds = 600;
    int pool = 4;
    unsigned seed = 20251216;
};

// Tests each pair against all four names, so an unknown name is ignored and a repeated one takes
// its last value.
Options readOptions(int argc, char** argv) {
    Options options;
    kettle::bench::forEachOption(argc, argv, [&](std::string_view name, const char* value) {
        // atoi gives 0 for text that is not a number, and the lower bound lifts that to 1:
        // "--agents x" runs one agent.
        if (name == "--agents") options.agents = std::max(1, std::atoi(value));
        if (name == "--seconds") options.seconds = std::max(1.0, std::atof(value));
        if (name == "--pool") options.pool = std::max(1, std::atoi(value));
        if (name == "--seed") options.seed = static_cast<unsigned>(std::atol(value));
    });
    return options;
}

/// The soak's scratch home, with stand-in simulators that boot in a second.
struct Scratch : kettle::bench::ScratchHome {
    // The base constructor has already pointed the home folders at the scratch root. These
    // variables must also be set before the first child starts, because a child takes its
    // environment at spawn.
    Scratch() : ScratchHome("queue-soak") {
        setenv("KETTLE_STANDIN_FREE_PERCENT", "50", 1);
        setenv("KETTLE_STANDIN_BOOT_SECONDS", "1", 1);
        setenv("KETTLE_STANDIN_PROCESS_KB", "64", 1);
    }
    std::string database() const { return (harbor() / "queue.db").string(); }
};

std::string kettled() {
    return (kettle::platform::executableDirectory() / "kettled").string();
}

// Shared by all agent threads, which write through add(). main reads the maps without the lock,
// which holds only because it has joined the agents by then.
struct Counts {
    std::mutex mutex;
    std::map<std::string, int> operations;
    std::map<std::string, int> outcomes;  // "request → granted", …
    int killed = 0;
    std::map<std::string, int> errors;  // error text → how often

    // A killed command is counted as an operation and as killed but gets no outcome, so the
    // operations add up to the killed plus the outcomes. An answer without a status is filed as,
    // for example, "request → error".
    void add(const std::string& operation, const std::string& status, bool wasKilled,
             const std::string& error) {
        std::lock_guard lock(mutex);
        ++operations[operation];
        // Texts are cut to 120 bytes, so errors that differ only after that share one count.
        if (!error.empty()) ++errors[operation + ": " + error.substr(0, 120)];
        if (wasKilled)
            ++killed;
        else
            ++outcomes[operation + " → " + (status.empty() ? "error" : status)];
    }
};

/// Runs kettled with `arguments`; with `killAfter`, kills it that long after its start. The
/// output when it ran to its end.
std::optional<json> runAgentCommand(const std::vector<std::string>& arguments,
                                    std::optional<std::chrono::milliseconds> killAfter,
                                    const fs::path& outputFile) {
    // Truncating clears the answer of the agent's previous command, which used the same file.
    // Close-on-exec keeps the descriptor out of children that other agent threads start at the
    // same moment.
    const int output = ::open(outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const int devNull = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    int error = 0;
    const pid_t child =
        kettle::platform::spawnProcess(kettled(), arguments, devNull, output, devNull, error);
    ::close(output);
    ::close(devNull);
    if (child <= 0) return std::nullopt;
    // The full delay is slept even if the child has already ended. It is not reaped until the
    // waitpid below, so its pid cannot pass to another process before the signal is sent.
    if (killAfter) {
        std::this_thread::sleep_for(*killAfter);
        ::kill(child, SIGKILL);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    // Once a kill was planned, the answer is dropped even if the child finished in time, so the
    // caller goes on as if it never heard back.
    if (killAfter) return std::nullopt;
    std::ifstream in(outputFile);
    std::stringstream text;
    text << in.rdbuf();
    // With exceptions turned off, text that is not JSON parses to a discarded value, which is no
    // object and so becomes nullopt.
    auto map = json::parse(text.str(), nullptr, false);
    return map.is_object() ? std::optional<json>(map) : std::nullopt;
}

/// One agent: a loop of random commands on its one request until `until`.
void runAgent(int number, const Options& options, const Scratch& scratch,
              SteadyClock::time_point until, Counts& counts) {
    // Gives each agent its own sequence that can be repeated from the seed: with the default seed,
    // agent 0 starts from 20251216 and agent 2 from 20251216 + 15838 = 20267054.
    std::mt19937 random(options.seed + static_cast<unsigned>(number) * 7919u);
    const auto agent = "soak-" + std::to_string(number);
    const auto outputFile = scratch.root() / ("agent-" + std::to_string(number) + ".json");
    // Empty means that the agent has no request to act on, so the next command must be a request.
    std::string id;
    bool booting = false;  // 30 % of requests have their grant booted, at whichever call claims it
    // The draw is 0 to 99, so chance(30) is true for 0 to 29.
    auto chance = [&](int percent) { return static_cast<int>(random() % 100) < percent; };
    while (SteadyClock::now() < until) {
        std::vector<std::string> arguments;
        std::string operation;
        if (id.empty()) {
            operation = "request";
            arguments = {"sim", "request", "--agent", agent, "--minutes", "1"};
            booting = chance(30);
        } else {
            static const char* const kWords[] = {"check",   "wait",   "extend",
                                                 "release", "cancel", "status"};
            operation = kWords[random() % 6];
            if (operation == "wait")
                arguments = {"sim", "wait", id, "--max-wait", "3"};
            else if (operation == "extend")
                arguments = {"sim", "extend", id, "--minutes", "1"};
            else if (operation == "check")
                arguments = {"sim", "check", id};
            else
                arguments = {"sim", operation, id};
        }
        // The choice made at the request is repeated on each later wait and check, since any of
        // these calls may be the one that claims the grant. The other commands do not get the
        // flag.
        if ((operation == "request" || operation == "wait" || operation == "check") && !booting)
            arguments.emplace_back("--no-boot");
        std::optional<std::chrono::milliseconds> killAfter;
        // About one command in ten is killed, 0 to 799 ms after its start, so the signal can land
        // before, during or after its database work.
        if (chance(10)) killAfter = std::chrono::milliseconds(random() % 800);
        const auto map = runAgentCommand(arguments, killAfter, outputFile);
        const auto status = map ? map->value("status", "") : std::string();
        counts.add(operation, status, killAfter.has_value(),
                   map ? map->value("error", "") : std::string());
        // The id is taken before the status is judged. In the other order, an answer that ends a
        // request but still carries its id would put that id back.
        if (map && map->contains("request_id")) id = map->value("request_id", "");
        // A request that is over (or a command killed before it answered) is asked anew.
        static const std::set<std::string> kLive = {"queued", "allocated", "granted"};
        // Dropping the id does not cancel anything. After a kill the old request may still be live
        // in the database while this agent asks again under the same name, and the queue has to
        // cope with that.
        if (!kLive.contains(status)) id.clear();
        std::this_thread::sleep_for(std::chrono::milliseconds(random() % 500));
    }
}

// Written by the sampler thread alone and read by main after the join, so it needs no lock. Faults
// are counted per sample: one that lasts a second is counted about five times.
struct Samples {
    int taken = 0;
    int twoHolders = 0;    // a simulator named by two live rows
    int foreignLease = 0;  // a lease naming a live request while another live row holds it
    std::vector<std::string> details;
};

/// Every `period`, the live rows and the leases: no simulator has two live holders.
void sample(const Scratch& scratch, const std::atomic<bool>& stop, Samples& samples) {
    // The flag is read between samples, so the join in main waits for the current sample and its
    // pause to finish.
    while (!stop) {
        try {
            // Each sample opens its own connection. If opening or reading throws, the sample is
            // not counted as taken, but faults already noted in it stay.
            kettle::QueueDB db(scratch.database());
            std::map<std::string, std::string> holder;  // udid → live request
            std::set<std::string> live;
            db.each(
                "SELECT id, udid, state FROM requests WHERE state IN ('queued', 'allocated', "
                "'granted', 'reclaiming')",
                {}, [&](const kettle::QueueStatement& row) {
                    const auto id = row.text(0).value_or("");
                    // Entered before the early return below, so queued requests count as live
                    // owners in the lease check although they hold no simulator.
                    live.insert(id);
                    const auto udid = row.text(1);
                    if (!udid || row.text(2) == "queued") return;
                    // The later row replaces the earlier holder, so three live rows on one
                    // simulator count as two faults.
                    if (holder.contains(*udid)) {
                        ++samples.twoHolders;
                        samples.details.push_back(*udid + " held by " + holder[*udid] + " and " +
                                                  id);
                    }
                    holder[*udid] = id;
                });
            std::error_code error;
            // With an error code, a leases folder that does not exist yet reads as empty instead
            // of throwing.
            for (const auto& entry : fs::directory_iterator(scratch.harbor() / "leases", error)) {
                const auto lease = kettle::JSONFile::read(entry.path() / "lease.json");
                if (!lease || !lease->is_object()) continue;
                const auto owner = lease->value("request_id", "");
                const auto udid = entry.path().filename().string();
                const auto held = holder.find(udid);
                // Counts a lease only when the rows contradict it on both sides. If the lease on U
                // names R1 and the rows give U to R2, it is a fault while R1 is live; if R1 is
                // over, or no row holds U, it is passed over.
                if (live.contains(owner) && held != holder.end() && held->second != owner) {
                    ++samples.foreignLease;
                    samples.details.push_back(udid + " leased to live " + owner + " but held by " +
                                              held->second);
                }
            }
            ++samples.taken;
        } catch (const std::exception&) {
            // A busy database: the next sample.
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
}

// Runs one statement on a connection of its own. It also serves for updates, where the callers
// ignore the rows.
std::vector<kettle::QueueRow> sql(const Scratch& scratch, const std::string& statement) {
    kettle::QueueDB db(scratch.database());
    return db.rows(statement);
}

}  // namespace

// The order matters: pool and schema first, then the sampler and the agents, then the ageing of
// all turns, and only then the checks, which expect a queue with nothing live in it.
int main(int argc, char** argv) {
    const auto options = readOptions(argc, argv);
    Scratch scratch;
    kettle::SimctlQueueDevices(scratch.harbor())
        .initPool("iphone:" + std::to_string(options.pool), 8);
    kettle::AgentQueue::configured();  // the schema, before the first process is killed
    std::printf("soak: %d agents, %.0f s, pool of %d, seed %u\n", options.agents, options.seconds,
                options.pool, options.seed);
    // Shows the settings, with the seed needed to repeat the run, before the long wait even when
    // the output goes to a pipe.
    std::fflush(stdout);

    Counts counts;
    Samples samples;
    std::atomic<bool> stop{false};
    std::thread sampler(sample, std::cref(scratch), std::cref(stop), std::ref(samples));
    const auto until = SteadyClock::now() + std::chrono::duration_cast<SteadyClock::duration>(
                                                std::chrono::duration<double>(options.seconds));
    std::vector<std::thread> agents;
    for (int number = 0; number < options.agents; ++number) {
        // std::thread copies its arguments, so the shared objects go in by reference wrapper. They
        // live in main until after the joins.
        agents.emplace_back(runAgent, number, std::cref(options), std::cref(scratch), until,
                            std::ref(counts));
    }
    for (auto& agent : agents) agent.join();
    // Set only after the last agent has ended, so that the sampler watches the whole run.
    stop = true;
    sampler.join();

    // Every turn runs out: half an hour passes for every request, then two steps settle it.
    sql(scratch,
        "UPDATE requests SET created = created - 1800, last_seen = last_seen - 1800, "
        "expires_at = expires_at - 1800, allocated_at = allocated_at - 1800, "
        "granted_at = granted_at - 1800, lease_expires_at = lease_expires_at - 1800, "
        "reclaim_started = reclaim_started - 1800");
    // Wipe times move back by the same 1800 seconds as the request times, which keeps the two
    // tables in step.
    sql(scratch, "UPDATE boots SET wipe_started = wipe_started - 1800");
    for (int step = 0; step < 2; ++step) kettle::Shell::run(kettled(), {"queue"}, 600);

    bool sound = true;
    const auto integrity = sql(scratch, "PRAGMA integrity_check");
    // SQLite answers a sound database with the single row "ok". Otherwise the first row is a
    // problem text, which is printed at the end.
    const auto integrityText = integrity.empty()
                                   ? std::string("none")
                                   : integrity.front().s("integrity_check").value_or("");
    sound = sound && integrityText == "ok";
    // A missing count becomes -1, which fails the check for zero below just as a leftover request
    // does.
    const auto liveLeft = sql(scratch,
                              "SELECT COUNT(*) AS n FROM requests WHERE state IN ('queued', "
                              "'allocated', 'granted', 'reclaiming')")
                              .front()
                              .d("n")
                              .value_or(-1);
    // Counts hidden folders too and is only printed; the count without them decides the result.
    int leasesLeft = 0;
    std::error_code error;
    for ([[maybe_unused]] const auto& entry :
         fs::directory_iterator(scratch.harbor() / "leases", error)) {
        ++leasesLeft;
    }
    // Hidden staging folders of killed claims and drops are not leases.
    int staleLeases = 0;
    for (const auto& entry : fs::directory_iterator(scratch.harbor() / "leases", error)) {
        if (entry.path().filename().string().starts_with(".")) continue;
        ++staleLeases;
    }
    sound = sound && liveLeft == 0 && staleLeases == 0;

    // A set, so a simulator granted twice counts once. Earlier grants are not released, so with a
    // pool of 4 the four fresh agents must get four different simulators to reach 4 of 4.
    std::set<std::string> grantedFresh;
    const auto pool = kettle::SimctlQueueDevices(scratch.harbor()).pool();
    for (size_t n = 0; n < pool.size(); ++n) {
        const auto asked =
            kettle::Shell::run(kettled(),
                               {"sim", "request", "--agent", "fresh-" + std::to_string(n),
                                "--minutes", "5", "--no-boot"},
                               600);
        const auto map = json::parse(asked.stdoutText, nullptr, false);
        if (map.is_object() && map.value("status", "") == "granted")
            grantedFresh.insert(map.value("udid", ""));
    }
    sound = sound && grantedFresh.size() == pool.size();
    // A fault seen by the sampler fails the run even when the final state is good.
    sound = sound && samples.twoHolders == 0 && samples.foreignLease == 0;

    std::printf("operations:\n");
    int total = 0;
    for (const auto& [operation, count] : counts.operations) {
        std::printf("  %-8s %d\n", operation.c_str(), count);
        total += count;
    }
    std::printf("  total    %d, killed %d\n", total, counts.killed);
    std::printf("outcomes:\n");
    for (const auto& [outcome, count] : counts.outcomes)
        std::printf("  %-24s %d\n", outcome.c_str(), count);
    // Error texts are printed for information and do not affect the verdict.
    for (const auto& [text, count] : counts.errors)
        std::printf("  error %d× %s\n", count, text.c_str());
    // Read after the fresh agents' requests, so their granted rows appear here although no live
    // request was left before them.
    const auto byState = sql(scratch, "SELECT state, COUNT(*) AS n FROM requests GROUP BY state");
    std::printf("requests by final state:\n");
    for (const auto& row : byState) {
        std::printf("  %-10s %.0f\n", row.s("state").value_or("?").c_str(), row.d("n").value_or(0));
    }
    std::printf(
        "samples %d: two live holders %d, lease of a live request on another's simulator "
        "%d\n",
        samples.taken, samples.twoHolders, samples.foreignLease);
    // Prints at most ten details; the counts above cover all of them.
    for (size_t n = 0; n < samples.details.size() && n < 10; ++n)
        std::printf("  %s\n", samples.details[n].c_str());
    std::printf(
        "integrity_check %s; live requests left %.0f; lease directories left %d "
        "(%d not hidden); fresh agents granted %zu of %zu pool simulators\n",
        integrityText.c_str(), liveLeft, leasesLeft, staleLeases, grantedFresh.size(), pool.size());
    std::printf("%s\n", sound ? "SOUND" : "FAULTS FOUND");
    return sound ? 0 : 1;
}
