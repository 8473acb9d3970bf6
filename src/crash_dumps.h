#pragma once

// Keeps the process's memory, where the keys are, out of crash dumps: on Linux the process
// becomes non-dumpable (no core file, and no other process of the same user may read its memory);
// on Windows, error reports leave out the heap. Returns whether the system took the setting.
bool disable_crash_dumps();
