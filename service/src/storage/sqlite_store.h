// SQLite storage: the embedded default, one file in the per-user data folder.
#pragma once

#include "storage/store.h"

#include <filesystem>
#include <memory>

namespace voxlet::service {

// Opens (creating when needed) the database file and brings its schema up to date.
// ":memory:" gives a private in-memory database.
[[nodiscard]] StoreResult<std::unique_ptr<Store>> make_sqlite_store(const std::filesystem::path& file);

}  // namespace voxlet::service
