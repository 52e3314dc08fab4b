// Shows the Image Execution Information Table as Secure Boot builds it: each time the table is
// published anew under EFI_IMAGE_SECURITY_DATABASE_GUID, the records it gained become records
// of the log (category "execution-table"). The table is read only within the pool block that
// holds it; a table outside the boot's pool is not read.
#pragma once
#include <cstddef>

#include "uefi/base_types.h"

namespace sim {

class BootLog;
class Pool;

class ImageExecutionTableLog {
 public:
  ImageExecutionTableLog(BootLog& log, const Pool& pool) : log_(log), pool_(pool) {}

  // Called after a configuration table was installed or replaced.
  void TableChanged(const EFI_GUID& guid, const void* table);

 private:
  BootLog& log_;
  const Pool& pool_;
  size_t logged_ = 0;  // records of the table already shown
};

}  // namespace sim
