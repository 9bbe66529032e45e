// The cell cache the window uses, as its settings say.
#pragma once

#include "cache/CellCache.h"
#include "settings/name.h"

#include <cstdint>
#include <memory>

// The bound in bytes that the setting `cell_cache_mib` asks for (absent: 1024 MiB); 0 turns
// the cache off, as does a negative value. A value that is no whole number means the default,
// told on standard error.
uint64_t cell_cache_bytes(const settings::Record& settings);

// The cache in $XDG_CACHE_HOME/picture-chooser/cells.sqlite (default ~/.cache/...) with that
// bound; null when it is off or there is no home to put it in. Opens in the background.
std::shared_ptr<cache::CellCache> open_cell_cache(const settings::Record& settings);
