// The platform configuration database. Its functions take the token number first and no
// interface pointer; the drivers call them through the table, e.g.
// PcdServiceGet()->Get8(Token).
#pragma once
#include "uefi/protocols/pcd_service.h"

// The PcdService interface, located on the first call and kept; null while it cannot be
// located.
PCD_SERVICE_PROTOCOL* PcdServiceGet();
