#pragma once
#include <QString>

namespace mirelund {

// Folder ".config/Mirelund" under the home folder holds gus_cache.json, the company-data cache
// that survives restarts.
QString gus_cache_dir();
QString gus_cache_file();

// Empties the in-memory company-data cache and deletes gus_cache.json; never throws.
void clear_gus_cache();

} // namespace mirelund
