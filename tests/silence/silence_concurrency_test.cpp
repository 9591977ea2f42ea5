// The plug-in's IO entries from several threads at once, as the audio server calls them; built
// into its own runner so that a ThreadSanitizer build can run it alone.
#include <atomic>
#include <thread>
#include <vector>

#include "plugin_loader.h"

namespace kettle::testing {
namespace {

TEST(SilencePlugInThreads, StartStopAndTimeStampsFromManyThreads) {
    const AudioServerPlugInDriverRef driver = silenceDriver();
    auto& table = **driver;
    stopAllIO(driver);
    constexpr int kRounds = 2000;
    std::atomic<bool> clientsDone{false};
    std::vector<std::thread> threads;
    for (UInt32 client = 1; client <= 3; ++client) {
        threads.emplace_back([&, client] {
            for (int i = 0; i < kRounds; ++i) {
                table.StartIO(driver, 2, client);
                table.AddRef(driver);
                table.Release(driver);
                table.StopIO(driver, 2, client);
            }
        });
    }
    std::atomic<int> malformed{0};
    threads.emplace_back([&] {
        while (!clientsDone.load()) {
            Float64 sampleTime = -1;
            UInt64 hostTime = 0, seed = 0;
            table.GetZeroTimeStamp(driver, 2, 0, &sampleTime, &hostTime, &seed);
            const auto periods = static_cast<UInt64>(sampleTime / 16384);
            if (sampleTime < 0 || static_cast<Float64>(periods * 16384) != sampleTime ||
                seed != 1) {
                ++malformed;
            }
            deviceIsRunning(driver);
        }
    });
    for (int i = 0; i < 3; ++i) threads[static_cast<size_t>(i)].join();
    clientsDone = true;
    threads.back().join();
    EXPECT_EQ(malformed.load(), 0);
    EXPECT_EQ(deviceIsRunning(driver), 0u);
}

}  // namespace
}  // namespace kettle::testing
