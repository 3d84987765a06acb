/*
 * Models the SMM side of a driver's communication call on ordinary host memory. AddRegion
 * allocates page-aligned blocks and rebuilds the table describing them, which InstallTable then
 * publishes. Communicate accepts a buffer only if RegionBytes finds it inside one of those blocks,
 * logs a copy, and then refuses it or passes it to the handler. DiskMapSmmHandler plugs in as that
 * handler, uses the same RegionBytes test for the text a message points to, and answers inside the
 * message itself.
 */
#include "testbed/smm_communication.h"

#include <cstdlib>
#include <cstring>

#include "platform/companions.h"
#include "testbed/firmware.h"

namespace testbed {

namespace {

constexpr size_t kPageSize = 4096;
constexpr size_t kHeaderBytes = sizeof(SMM_COMMUNICATION_REGION_TABLE);
constexpr size_t kDescriptorBytes = sizeof(EFI_MEMORY_DESCRIPTOR);

EFI_STATUS EFIAPI CommunicateEntry(const EFI_SMM_COMMUNICATION_PROTOCOL *This, void *CommBuffer, UINTN *CommSize) {
  return SmmCommunication::Binding::Call(This, "SmmCommunication.Communicate", &SmmCommunication::Communicate,
                                         CommBuffer, CommSize);
}

}  // namespace

SmmCommunication::SmmCommunication(Firmware &fw) : fw_(fw) {
  binding_.Interface()->Communicate = CommunicateEntry;
}

SmmCommunication::~SmmCommunication() {
  // Pairs with the aligned_alloc in AddRegion; regions_ holds raw pointers that this object owns.
  for (Region &r : regions_) std::free(r.memory);
}

size_t SmmCommunication::AddRegion(UINT32 type, UINT64 pages, UINT64 attribute) {
  // A region of 0 pages still gets one page of backing memory, but its descriptor and RegionBytes
  // both treat it as 0 bytes long.
  size_t bytes = (pages ? pages : 1) * kPageSize;
  Region r{static_cast<uint8_t *>(std::aligned_alloc(kPageSize, bytes)), pages, type, attribute};
  std::memset(r.memory, 0xA5, bytes);  // not zero: a claim must zero what it hands out
  regions_.push_back(r);

  // The table is rebuilt whole for each added region. The assign may move its storage, so pointers
  // from Table() and references from Descriptor() do not outlive the next AddRegion.
  table_.assign((kHeaderBytes + regions_.size() * kDescriptorBytes) / sizeof(uint64_t), 0);
  SMM_COMMUNICATION_REGION_TABLE *header = Table();
  header->Version = SMM_COMMUNICATION_REGION_TABLE_VERSION;
  header->NumberOfEntries = static_cast<UINT32>(regions_.size());
  header->DescriptorSize = kDescriptorBytes;
  for (size_t i = 0; i < regions_.size(); ++i) {
    EFI_MEMORY_DESCRIPTOR &d = Descriptor(i);
    d.Type = regions_[i].type;
    d.PhysicalStart = reinterpret_cast<uintptr_t>(regions_[i].memory);
    d.VirtualStart = d.PhysicalStart;
    d.NumberOfPages = regions_[i].pages;
    d.Attribute = regions_[i].attribute;
  }
  return regions_.size() - 1;
}

EFI_STATUS SmmCommunication::InstallTable() { return fw_.Config().Install(&gSmmCommunicationRegionTableGuid, Table()); }

EFI_STATUS SmmCommunication::InstallProtocol() { return binding_.Install(fw_, &handle_); }

// Descriptors follow the header directly, spaced by the size published as DescriptorSize. The
// index is not checked.
EFI_MEMORY_DESCRIPTOR &SmmCommunication::Descriptor(size_t index) {
  auto *first = reinterpret_cast<EFI_MEMORY_DESCRIPTOR *>(reinterpret_cast<uint8_t *>(table_.data()) + kHeaderBytes);
  return first[index];
}

uint8_t *SmmCommunication::RegionBytes(EFI_PHYSICAL_ADDRESS address, UINTN length) {
  for (Region &r : regions_) {
    uintptr_t start = reinterpret_cast<uintptr_t>(r.memory);
    size_t bytes = r.pages * kPageSize;
    // Testing length first keeps bytes - length from wrapping, and comparing offsets avoids
    // computing address + length. In a one-page region a 16-byte range may start at offset 4080
    // (4096 - 16) but not at 4081.
    if (address >= start && length <= bytes && address - start <= bytes - length)
      return r.memory + (address - start);
  }
  return nullptr;
}

EFI_STATUS SmmCommunication::Communicate(void *buffer, UINTN *size) {
  static const char kService[] = "SmmCommunication.Communicate";
  SmmMessageRecord record;
  if (!buffer || !size) {
    record.status = fw_.Result(kService, EFI_INVALID_PARAMETER, "null buffer or size");
    messages_.push_back(record);
    return EFI_INVALID_PARAMETER;
  }
  record.size = *size;
  uint8_t *bytes = RegionBytes(reinterpret_cast<uintptr_t>(buffer), *size);
  record.in_region = bytes != nullptr;
  if (!bytes) {
    // SMM takes buffers only from the region table's memory.
    record.status = fw_.Result(kService, EFI_INVALID_PARAMETER, "buffer outside the communication region");
    messages_.push_back(record);
    return EFI_INVALID_PARAMETER;
  }
  // Copied before the handler runs, because the handler may change the buffer in place.
  record.bytes.assign(bytes, bytes + *size);
  // Tested after the region check, so a buffer outside the regions gets EFI_INVALID_PARAMETER even
  // while refuse is set.
  if (refuse) {
    record.status = fw_.Result(kService, *refuse, "SMM refuses the message");
    messages_.push_back(record);
    return *refuse;
  }
  record.status = handler ? handler(*this, buffer, size) : EFI_SUCCESS;
  messages_.push_back(record);
  EFI_STATUS status = record.status;
  fw_.LeaveToDriver();
  return status;
}

void DiskMapSmmHandler::Attach(SmmCommunication &smm) {
  // The lambda keeps a plain pointer to this object, which must therefore live as long as smm can
  // call its handler.
  smm.handler = [this](SmmCommunication &region, void *buffer, UINTN *size) { return Handle(region, buffer, size); };
}

EFI_STATUS DiskMapSmmHandler::Handle(SmmCommunication &smm, void *buffer, UINTN *size) {
  // A message that is too short or has another GUID returns success, with the buffer unchanged and
  // nothing added to maps_.
  if (*size < sizeof(DiskMapSmmMessage)) return EFI_SUCCESS;
  DiskMapSmmMessage message;
  std::memcpy(&message, buffer, sizeof message);
  if (std::memcmp(&message.HeaderGuid, &gDiskMapSmmMessageGuid, sizeof(EFI_GUID)) != 0) return EFI_SUCCESS;

  Received r;
  r.kind = message.Kind;
  r.message_length = message.MessageLength;
  r.status_on_arrival = message.Status;
  r.text_size = message.TextSize;
  // SMM reads only what lies in the communication region.
  const uint8_t *text = message.TextSize ? smm.RegionBytes(message.TextAddress, message.TextSize) : nullptr;
  r.text_in_region = text != nullptr;
  // Reads little-endian 16-bit units and ignores an odd last byte: with TextSize 5, units at 0 and
  // 2 are read and the loop stops at 4.
  for (UINT64 at = 0; text && at + 1 < message.TextSize; at += 2) {
    char16_t c = static_cast<char16_t>(text[at] | (text[at + 1] << 8));
    if (c == 0) break;
    r.text.push_back(c);
  }
  maps_.push_back(r);

  message.Status = answer;
  // Only the status field is written back, so the rest of the sender's message stays as it was.
  // The answer travels here, while Communicate itself returns success.
  std::memcpy(static_cast<uint8_t *>(buffer) + offsetof(DiskMapSmmMessage, Status), &message.Status,
              sizeof message.Status);
  return EFI_SUCCESS;
}

}  // namespace testbed
