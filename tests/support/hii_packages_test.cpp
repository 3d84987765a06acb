/*
 * Checks that RegisterHiiPackages joins null-terminated lists of package arrays into one package
 * list and hands it to the HII database. Tests build the arrays as bytes, install the testbed
 * database and then look at the returned handle, the stored record and the number of calls that
 * reached the database. That call count tells input refused beforehand from a failure inside the
 * database. The database has to be installed before a registration can succeed.
 */
#include "support/hii_packages.h"

#include "testbed/hii_database.h"
#include "tests/support/firmware_fixture.h"
#include "tests/testbed/hii_package_builder.h"

namespace support_test {
namespace {

constexpr EFI_GUID kListGuid = EFI_GUID_INIT(0x982ECA04, 0x0492, 0x4AF0, 0x9C, 0x6E, 0x35, 0x4A, 0x3B, 0xEA, 0xC9, 0xFF);

using hii_test::Package;
using test_bytes::Cat;
using test_bytes::Le32;

// A package array as the string-package tools lay it out: total length, then packages.
Bytes PackageArray(const std::vector<Bytes> &Packages) {
  const Bytes Body = Cat(Packages);
  // The length includes its own 4 bytes, so an array without packages has length 4.
  return Cat({Le32(uint32_t(Body.size() + 4)), Body});
}

class HiiPackagesTest : public FirmwareFixture {
 protected:
  testbed::HiiDatabase Database{Fw};
};

TEST_F(HiiPackagesTest, BuildsOneListFromEveryArrayInOrder) {
  ASSERT_EQ(Database.Install(), EFI_SUCCESS);
  // Forms packages: the database keeps their bytes without reading them (string packages
  // it would parse and check).
  const Bytes Strings = Package(EFI_HII_PACKAGE_FORMS, {0x10, 0x11, 0x12});
  const Bytes Forms = Package(EFI_HII_PACKAGE_FORMS, {0x20});
  const Bytes More = Package(EFI_HII_PACKAGE_FORMS, {0x30, 0x31});
  const Bytes First = PackageArray({Strings, Forms});
  const Bytes Second = PackageArray({More});
  // An arbitrary value that the test compares but does not dereference.
  EFI_HANDLE Driver = reinterpret_cast<EFI_HANDLE>(0x5000);

  EFI_HII_HANDLE Handle = RegisterHiiPackages(&kListGuid, Driver, First.data(), Second.data(), nullptr);
  ASSERT_NE(Handle, nullptr);
  const testbed::HiiPackageListRecord *Record = Database.Find(Handle);
  ASSERT_NE(Record, nullptr);
  EXPECT_EQ(Record->driver_handle, Driver);

  // The extra 24 in the list length below are 16 bytes of GUID, 4 of length field and 4 of end
  // package.
  const uint32_t Sum = (uint32_t)(Strings.size() + Forms.size() + More.size());
  Bytes Expected = BytesOf(&kListGuid, sizeof kListGuid);
  for (const Bytes &Part : {Le32(Sum + 24), Strings, Forms, More, Bytes{0x04, 0x00, 0x00, 0xDF}})
    Expected.insert(Expected.end(), Part.begin(), Part.end());
  EXPECT_EQ(Record->bytes, Expected);
}

TEST_F(HiiPackagesTest, NothingToRegisterIsNull) {
  ASSERT_EQ(Database.Install(), EFI_SUCCESS);
  const Bytes Empty = PackageArray({});
  EXPECT_EQ(RegisterHiiPackages(&kListGuid, nullptr, nullptr), nullptr);
  // Arrays that hold nothing but their length field count as no packages.
  EXPECT_EQ(RegisterHiiPackages(&kListGuid, nullptr, Empty.data(), Empty.data(), nullptr), nullptr);
  EXPECT_EQ(Database.NewPackageListCalls(), 0u);
}

TEST_F(HiiPackagesTest, ArrayShorterThanItsLengthFieldIsRefused) {
  ASSERT_EQ(Database.Install(), EFI_SUCCESS);
  const Bytes Good = PackageArray({Package(EFI_HII_PACKAGE_FORMS, {1})});
  // A length of 2 is smaller than the length field itself. The good array before it must not be
  // registered alone.
  const Bytes Broken = Le32(2);
  EXPECT_EQ(RegisterHiiPackages(&kListGuid, nullptr, Good.data(), Broken.data(), nullptr), nullptr);
  EXPECT_EQ(Database.NewPackageListCalls(), 0u);
}

TEST_F(HiiPackagesTest, FailuresGiveNullAndFreeTheList) {
  const Bytes Array = PackageArray({Package(EFI_HII_PACKAGE_FORMS, {1, 2})});
  // No database.
  EXPECT_EQ(RegisterHiiPackages(&kListGuid, nullptr, Array.data(), nullptr), nullptr);

  ASSERT_EQ(Database.Install(), EFI_SUCCESS);
  Database.FailNewPackageList(EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(RegisterHiiPackages(&kListGuid, nullptr, Array.data(), nullptr), nullptr);
  EXPECT_EQ(Database.NewPackageListCalls(), 1u);
  // Clears the forced error, so the next null can be put down to the failed allocation.
  Database.FailNewPackageList(EFI_SUCCESS);

  Fw.Memory().FailNthAllocation(1);
  EXPECT_EQ(RegisterHiiPackages(&kListGuid, nullptr, Array.data(), nullptr), nullptr);
  // The count is still 1, so the allocation failed before the database was called.
  EXPECT_EQ(Database.NewPackageListCalls(), 1u);

  // The same GUID twice: the database refuses the second list.
  EXPECT_NE(RegisterHiiPackages(&kListGuid, nullptr, Array.data(), nullptr), nullptr);
  EXPECT_EQ(RegisterHiiPackages(&kListGuid, nullptr, Array.data(), nullptr), nullptr);
}

}  // namespace
}  // namespace support_test
