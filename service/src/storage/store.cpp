/*
 * Picks the storage backend from the database URL alone: an empty one means voxlet.db under
 * data_dir, a PostgreSQL scheme means PostgreSQL, and anything else comes back as an error value.
 */
#include "storage/store.h"

#include "storage/postgres_store.h"
#include "storage/sqlite_store.h"

namespace voxlet::service {

StoreResult<std::unique_ptr<Store>> open_store(const StoreConfig& config)
{
    const auto& url = config.database_url;
    if (url.empty())
        return make_sqlite_store(config.data_dir / "voxlet.db");
    if (url.starts_with("postgres://") || url.starts_with("postgresql://"))
        return make_postgres_store(url);
    return std::unexpected(StoreError{"unsupported database URL: expected postgres:// or postgresql://"});
}

}  // namespace voxlet::service
