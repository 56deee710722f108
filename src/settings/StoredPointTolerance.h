#pragma once

// The tolerance of the window's point checks, % of the span: the one last
// used, or `fallback` when none (or none above 0) is stored.
double storedPointTolerance(double fallback);
// False when the store cannot be written.
bool storePointTolerance(double percent);
