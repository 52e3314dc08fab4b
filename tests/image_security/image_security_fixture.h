// Unit tests of the driver's logic: a simulated boot (tests/support's) made active for the test,
// the support library initialised for the driver's image, and the driver's state as a freshly
// loaded image has it. Outside protocols are installed through the boot's protocol database.
#pragma once
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "image_security/image_security_state.h"
#include "tests/support/support_fixture.h"
#include "uefi/boot_services.h"

namespace image_security_test {

class ImageSecurityTest : public ::testing::Test {
 protected:
  ImageSecurityTest() { gImageSecurity = {}; }
  ~ImageSecurityTest() override { gImageSecurity = {}; }

  support_test::SupportBoot& Boot() { return *boot_; }
  EFI_BOOT_SERVICES* bs() { return &boot_->BootServices(); }
  // A new boot of another description, with the driver's state emptied again.
  void Restart(const support_test::SupportBootSpec& spec) {
    gImageSecurity = {};
    boot_.reset();
    boot_ = std::make_unique<support_test::SupportBoot>(spec);
  }

  // Installs Interface (which may be null) on Handle, or on a new handle; returns the handle.
  EFI_HANDLE Install(const EFI_GUID& Protocol, const void* Interface, EFI_HANDLE Handle = nullptr) {
    EXPECT_EQ(boot_->Protocols().InstallProtocolInterface(&Handle, &Protocol, EFI_NATIVE_INTERFACE,
                                                          const_cast<void*>(Interface)),
              EFI_SUCCESS);
    return Handle;
  }

 private:
  std::unique_ptr<support_test::SupportBoot> boot_ = std::make_unique<support_test::SupportBoot>();
};

}  // namespace image_security_test
