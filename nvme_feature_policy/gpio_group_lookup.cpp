// Choosing the GPIO group table of the silicon in the machine.
#include "nvme_feature_policy/gpio_group_table.h"
#include "support/cpu/silicon.h"

const GpioSiliconRow& GpioTableForSilicon() {
  UINT8 series = PchSeries();
  for (const GpioSiliconRow& row : GpioSiliconTable) {
    if (row.Series == series) return row;
  }
  return GpioSiliconTable[0];  // unrecognised silicon is laid out as series 1
}
