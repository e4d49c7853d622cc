// PostgreSQL storage: the production store, sharing its tables with Supabase.
#pragma once

#include "storage/store.h"

#include <memory>
#include <string>

namespace voxlet::service {

// Connects to `url` (postgres:// or postgresql://) and checks the schema is there.
[[nodiscard]] StoreResult<std::unique_ptr<Store>> make_postgres_store(const std::string& url);

}  // namespace voxlet::service
