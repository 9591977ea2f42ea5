#pragma once
#include <filesystem>

namespace kettle {

/// The queue's home directory: HARBOR_HOME (a leading "~" expanded to the user's home) when
/// set, else ~/.config/harbor. It holds queue.db, pool.json and the lease directories.
std::filesystem::path queueHome();

}  // namespace kettle
