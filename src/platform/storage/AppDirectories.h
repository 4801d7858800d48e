#pragma once

#include <QString>

// The application's own folders. Every location is computed anew on each call, so a change of the
// XDG variables takes effect at once; reading a location creates nothing.
namespace AppDirectories {

// $XDG_DATA_HOME/Zovevide: settings, glossary, corrections, statistics, device identifier.
QString applicationSupport();
// $XDG_CACHE_HOME/Zovevide.
QString caches();
// applicationSupport()/Models.
QString models();
// caches()/Recordings: the recorder's WAV files.
QString recordings();

// Creates the four folders (with missing parents) in the order above; an existing folder is no
// error. Throws StorageError at the first folder that cannot be created; the later ones are not
// attempted.
void prepare();

} // namespace AppDirectories
