// The embedded default scenario that `dxesim run` boots: its NVMe drive sits behind the root port
// the type-3 board publishes in PCD token 442 and appears with the devices, after PCI enumeration
// complete, so its first boot's log shows the whole hand-off: the token set by the board driver,
// then the feature commands the drive received, the EC bytes and the pad written around its
// output lock by the NVMe policy driver.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sim/core/boot_runner.h"
#include "sim/machine/default_scenario.h"

namespace {

TEST(DefaultScenarioHandOff, TheBoardsRootPortReachesTheNvmeDriverAndTheDriveIsAligned) {
  const sim::RunResult run = sim::RunMachine(sim::LoadDefaultScenario().machine);
  std::vector<std::string> handOff;
  for (const sim::LogEntry& e : run.log.Entries()) {
    if (e.boot != 0) continue;  // a later boot repeats it
    const bool token = e.category == "pcd" && e.text.starts_with("set8 442");
    if (token || e.category == "nvme" || e.category == "ec" || e.category == "gpio" || e.category == "sideband")
      handOff.push_back(e.image + " [" + e.category + "] " + e.text);
  }
  EXPECT_EQ(handOff,
            (std::vector<std::string>{
                "BoardConfigDriver [pcd] set8 442 = 0x9",
                "NvmeFeaturePolicyDriver [nvme] nvme: Get Features 0xD8 (current): DW0 0x00000001",
                "NvmeFeaturePolicyDriver [nvme] nvme: Set Features 0xD8 (save) value 0x00000000: DW0 0x00000000",
                "NvmeFeaturePolicyDriver [ec] command 0x0F written to port 0x66",
                "NvmeFeaturePolicyDriver [ec] data 0x00 written to port 0x62",
                "NvmeFeaturePolicyDriver [sideband] message 0x13 (GPIO lock write) to port 0x6E offset 0x00A4, data "
                "0x00000000: success",
                "NvmeFeaturePolicyDriver [gpio] pad 0x08020005 word 0 <- 0x00000001 (port 0x6E offset 0x0920), output "
                "level 1",
                "NvmeFeaturePolicyDriver [sideband] message 0x13 (GPIO lock write) to port 0x6E offset 0x00A4, data "
                "0x00000020: success",
            }));
}

}  // namespace
