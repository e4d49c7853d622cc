#include "storage/postgres_store.h"

namespace voxlet::service {

StoreResult<std::unique_ptr<Store>> make_postgres_store(const std::string&)
{
    return std::unexpected(StoreError{"PostgreSQL storage is not built into this service"});
}

}  // namespace voxlet::service
