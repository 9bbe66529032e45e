// A benchmark that starts the window keeps the window's cell cache in a folder of its own that
// goes when the benchmark ends: never the user's ~/.cache, and no cells kept from an earlier run
// that would make an import look faster than it is. Header-only; include it once anywhere.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <unistd.h>

namespace bench_cache {

struct FreshCacheHome {
    std::string dir = (std::filesystem::temp_directory_path() / "bench-cache-XXXXXX").string();
    const pid_t owner = ::getpid();
    FreshCacheHome() {
        if (::mkdtemp(dir.data()))
            ::setenv("XDG_CACHE_HOME", dir.c_str(), 1);
    }
    ~FreshCacheHome() {
        std::error_code ec;
        if (::getpid() == owner) // not in a forked child that exits normally
            std::filesystem::remove_all(dir, ec);
    }
};
inline const FreshCacheHome fresh_cache_home;

} // namespace bench_cache
