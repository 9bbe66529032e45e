/*
 * Turns the `cell_cache_mib` setting into a bound in bytes and opens the shared cache with it,
 * unless the bound is 0 or no cache file path is available.
 */
#include "app/cell_cache.h"

#include "base/diagnostics.h"

uint64_t cell_cache_bytes(const settings::Record& settings) {
    int mib = 0;
    try {
        mib = settings.whole("cell_cache_mib");
    } catch (const std::exception& e) {
        base::diagnose("cell cache", std::string(e.what()) + "; using the default bound");
        return cache::CellCache::default_max_bytes;
    }
    // Widened before the shift, since 2048 MiB in bytes would already overflow an int.
    return mib > 0 ? static_cast<uint64_t>(mib) << 20 : 0;
}

std::shared_ptr<cache::CellCache> open_cell_cache(const settings::Record& settings) {
    const uint64_t bytes = cell_cache_bytes(settings);
    const std::string file = cache::default_cache_file();
    if (bytes == 0 || file.empty())
        return nullptr;
    return std::make_shared<cache::CellCache>(file, bytes);
}
