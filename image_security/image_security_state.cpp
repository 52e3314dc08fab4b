#include "image_security/image_security_state.h"

// Constant-initialised: the image starts with nothing registered, tracked or held back.
ImageSecurityState gImageSecurity = {};
