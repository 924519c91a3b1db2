#pragma once

#include <QString>

// Marks that an instance of the program runs, for as long as the process lives. Failures are
// ignored: the marker never stops a start, and a second instance runs beside the first.
void CreateInstanceMarker(const QString& name);

// Whether some process holds the marker of that name (for tests and tools; the program itself
// never asks).
bool InstanceMarkerHeld(const QString& name);
