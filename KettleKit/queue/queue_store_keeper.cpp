/*
 * Hands out copies of one store, made under the lock when missing or out of place.
 */
#include "queue/queue_store_keeper.h"

namespace kettle {

QueueStore QueueStoreKeeper::store() {
    const std::lock_guard lock(mutex_);
    if (!store_ || !store_->stillInPlace()) store_ = QueueStore::create(home_);
    return *store_;
}

}  // namespace kettle
