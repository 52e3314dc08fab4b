#include "capsule_update/capsule_update_state.h"

CapsuleDriverState gCapsule;
