// The UEFI and PI definitions every image is written against.
#pragma once
#include "uefi/base_types.h"
#include "uefi/boot_services.h"
#include "uefi/device_path.h"
#include "uefi/guids.h"
#include "uefi/hob.h"
#include "uefi/memory.h"
#include "uefi/runtime_services.h"
#include "uefi/status.h"
#include "uefi/system_table.h"
#include "uefi/table_header.h"
#include "uefi/time.h"
