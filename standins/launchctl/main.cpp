// The host launchctl of a stand-in Mac, for a user's GUI domain: bootstrap, bootout and print.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <thread>

#include "base/atomic_file.h"
#include "base/file_lock.h"
#include "launchd_job.h"
#include "platform/spawn.h"
#include "standin_env.h"
#include "supervisor.h"

namespace standin {
namespace {

constexpr int kUsage = 64;
/// launchd's answers: EIO for a bootstrap it refuses, ESRCH for a bootout of nothing, and 113
/// for a service it does not know.
constexpr int kInputOutputError = 5;
constexpr int kNoSuchProcess = 3;
constexpr int kUnknownService = 113;
constexpr const char* kSuperviseWord = "__supervise";
/// How long bootout waits for the supervisor: past the job's exit time-out and its SIGKILL.
constexpr double kBootoutWaitSeconds = 60;
/// The longest linger a bootout can hand its supervisor (the signal carries milliseconds).
constexpr double kMaxLingerSeconds = 3600;

int usage() {
    std::cerr << "Usage: launchctl bootstrap gui/<uid> <plist> | bootout gui/<uid>/<label> | "
                 "print gui/<uid>/<label>\n";
    return kUsage;
}

int refuseBootstrap(int code) {
    std::cerr << "Bootstrap failed: " << code << ": " << std::strerror(code) << "\n";
    return code;
}

kettle::FileLock domainLock(const Domain& domain) {
    return kettle::FileLock::onFile(registryDir(domain) / ".lock");
}

/// Starts the job's supervisor in a session of its own, detached from the caller's output, and
/// waits until it has registered the job.
bool startSupervisor(const Domain& domain, const std::filesystem::path& plist) {
    auto ready = kettle::platform::openPipe();
    if (!ready) return false;
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::setsid();
        const int null = ::open("/dev/null", O_RDWR);
        for (int fd = 0; fd <= 2; ++fd) ::dup2(null, fd);
        ::fcntl(ready->writeEnd.get(), F_SETFD, 0);  // the one descriptor the supervisor keeps
        const std::string readyFd = std::to_string(ready->writeEnd.get());
        const std::string plistPath = plist.string();
        const char* argv[] = {"launchctl",       kSuperviseWord,  domain.name.c_str(),
                              plistPath.c_str(), readyFd.c_str(), nullptr};
        ::execv("/proc/self/exe", const_cast<char* const*>(argv));
        _exit(127);
    }
    ready->writeEnd.reset();
    if (pid < 0) return false;
    char byte = 0;
    const ssize_t got =
        kettle::platform::retryInterrupted([&] { return ::read(ready->readEnd.get(), &byte, 1); });
    return got == 1;
}

/// The status KETTLE_STANDIN_BOOTSTRAP_FAIL asks a bootstrap to fail with, 0 for none: every
/// bootstrap fails, or only the first KETTLE_STANDIN_BOOTSTRAP_FAIL_TIMES of the domain, counted
/// in a file of its registry (the caller holds the domain's lock).
int scriptedFailure(const Domain& domain) {
    const double code = environmentNumber("KETTLE_STANDIN_BOOTSTRAP_FAIL", 0);
    if (code < 1 || code > 255) return 0;
    const double times = environmentNumber("KETTLE_STANDIN_BOOTSTRAP_FAIL_TIMES", 0);
    if (times >= 1) {
        const auto counter = registryDir(domain) / ".bootstrap-failures";
        const int failed = std::atoi(kettle::readFile(counter).value_or("0").c_str());
        if (failed >= times) return 0;
        replaceFile(counter, std::to_string(failed + 1));
    }
    return static_cast<int>(code);
}

int bootstrap(int argc, char** argv) {
    if (argc != 4) return usage();
    const auto domain = parseDomain(argv[2]);
    if (!domain) return usage();
    const auto lock = domainLock(*domain);
    if (const int code = scriptedFailure(*domain)) return refuseBootstrap(code);
    const auto job = readJob(argv[3]);
    if (!job) return refuseBootstrap(kInputOutputError);
    if (loadedEntry(*domain, job->label)) return refuseBootstrap(kInputOutputError);
    return startSupervisor(*domain, job->plist) ? 0 : refuseBootstrap(kInputOutputError);
}

int bootout(int argc, char** argv) {
    if (argc != 3) return usage();
    const auto target = parseServiceTarget(argv[2]);
    if (!target) return usage();
    const auto lock = domainLock(target->domain);
    const auto entry = loadedEntry(target->domain, target->label);
    if (!entry) {
        std::cerr << "Boot-out failed: " << kNoSuchProcess << ": No such process\n";
        return kNoSuchProcess;
    }
    const pid_t supervisor = entry->value("supervisor", 0);
    // launchd's bootout may return while the job is still being torn down; the linger asks the
    // supervisor to keep the label loaded that long after the job has stopped.
    const double linger = environmentNumber("KETTLE_STANDIN_LAUNCHD_BOOTOUT_LINGER_SECONDS", 0);
    if (linger > 0) {
        sigval milliseconds{};
        milliseconds.sival_int = static_cast<int>(std::min(linger, kMaxLingerSeconds) * 1000);
        ::sigqueue(supervisor, SIGTERM, milliseconds);
        return 0;
    }
    ::kill(supervisor, SIGTERM);
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::duration<double>(kBootoutWaitSeconds);
    while (processAlive(supervisor) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return 0;
}

int print(int argc, char** argv) {
    if (argc != 3) return usage();
    const auto target = parseServiceTarget(argv[2]);
    if (!target) return usage();
    const auto entry = loadedEntry(target->domain, target->label);
    if (!entry) {
        std::cerr << "Bad request.\nCould not find service \"" << target->label
                  << "\" in domain for user gui: " << target->domain.uid << "\n";
        return kUnknownService;
    }
    const auto arguments = entry->value("programArguments", std::vector<std::string>{});
    std::cout << argv[2] << " = {\n";
    std::cout << "\tpath = " << entry->value("plist", "") << "\n";
    std::cout << "\tstate = " << entry->value("state", "") << "\n";
    std::cout << "\tprogram = " << (arguments.empty() ? "" : arguments.front()) << "\n";
    std::cout << "\targuments = {\n";
    for (const auto& argument : arguments) std::cout << "\t\t" << argument << "\n";
    std::cout << "\t}\n";
    std::cout << "\tstdout path = " << entry->value("standardOutPath", "") << "\n";
    std::cout << "\tstderr path = " << entry->value("standardErrorPath", "") << "\n";
    if (entry->contains("pid")) std::cout << "\tpid = " << (*entry)["pid"] << "\n";
    if (entry->contains("lastExitCode")) {
        std::cout << "\tlast exit code = " << (*entry)["lastExitCode"] << "\n";
    } else {
        std::cout << "\tlast exit code = (never exited)\n";
    }
    std::cout << "}\n";
    return 0;
}

int supervisorMain(int argc, char** argv) {
    if (argc != 5) return kUsage;
    const auto domain = parseDomain(argv[2]);
    const auto job = readJob(argv[3]);
    const int readyFd = std::atoi(argv[4]);
    if (!domain || !job || readyFd <= 2) return kInputOutputError;
    supervise(*domain, *job, readyFd);
}

}  // namespace
}  // namespace standin

int main(int argc, char** argv) {
    if (argc < 2) return standin::usage();
    const std::string command = argv[1];
    if (command == "bootstrap") return standin::bootstrap(argc, argv);
    if (command == "bootout") return standin::bootout(argc, argv);
    if (command == "print") return standin::print(argc, argv);
    if (command == standin::kSuperviseWord) return standin::supervisorMain(argc, argv);
    return standin::usage();
}
