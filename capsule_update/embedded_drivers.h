// Starting the driver images embedded in an FMP capsule.
#pragma once
#include "capsule_update/capsule_validation.h"

// Loads each embedded driver item from the capsule's bytes (no device path, the driver's image
// as parent) and starts it; one that fails to load or start is skipped.
void StartEmbeddedDrivers(const FmpCapsuleLayout& Layout);
