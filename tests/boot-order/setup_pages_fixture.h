// The setup pages' IFR and string routines against the testbed's HII database and HII
// string protocol, as start-up would have located them.
#pragma once

#include <memory>

#include "boot-order/setup-pages/hii_forms.h"
#include "testbed/hii_database.h"
#include "testbed/hii_string.h"
#include "tests/boot-order/boot_order_fixture.h"
#include "tests/testbed/hii_package_builder.h"

namespace boot_order_test {

struct OpcodeBufferFree {
  void operator()(OpcodeBuffer *Buffer) const { FreeOpcodeBuffer(&Buffer); }
};
using OpcodeBufferPtr = std::unique_ptr<OpcodeBuffer, OpcodeBufferFree>;

inline hii_test::Bytes UsedBytes(const OpcodeBuffer *Buffer) {
  return hii_test::Bytes(Buffer->Bytes, Buffer->Bytes + Buffer->Used);
}

class SetupPagesFixture : public DriverFixture {
 protected:
  void SetUp() override {
    DriverFixture::SetUp();
    ASSERT_EQ(Database.Install(), EFI_SUCCESS);
    ASSERT_EQ(Strings.Install(), EFI_SUCCESS);
    gStartUp.HiiDatabase = Database.Protocol();
    gStartUp.HiiString = Strings.Protocol();
  }

  EFI_HII_HANDLE Register(const hii_test::Bytes &List) {
    EFI_HII_HANDLE Handle = nullptr;
    EXPECT_EQ(
        Database.NewPackageList(reinterpret_cast<const EFI_HII_PACKAGE_LIST_HEADER *>(List.data()), nullptr, &Handle),
        EFI_SUCCESS);
    return Handle;
  }
  // What the database holds now, as an export would give it.
  hii_test::Bytes Stored(EFI_HII_HANDLE Handle) {
    const testbed::HiiPackageListRecord *Record = Database.Find(Handle);
    return Record ? Record->bytes : hii_test::Bytes{};
  }

  testbed::HiiDatabase Database{Fw};
  testbed::HiiString Strings{Fw, Database};
};

}  // namespace boot_order_test
