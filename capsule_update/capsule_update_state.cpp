// The driver's one state record, zero at load.
#include "capsule_update/capsule_update_state.h"

CapsuleDriverState gCapsule;
