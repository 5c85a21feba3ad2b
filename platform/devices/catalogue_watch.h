// Watching the catalogue file: a thread notices when the file changes (inotify, and its
// size and time stamps compared at least every 200 ms) and hands the new text to the
// catalogue, which reports its mistakes and posts the device changes.
#pragma once
#include <string>

namespace devices {

// Starts the watcher once per process; later calls with another path move it there.
void WatchCatalogueFile(const std::string& path);
// Ends the watcher and joins its thread (also done when the process exits).
void StopWatchingCatalogueFile();

}  // namespace devices
