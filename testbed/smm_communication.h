// SMM communication as drivers reach it: the protocol, whose Communicate hands each message
// to a configurable handler, and the communication region table (a configuration table)
// whose entries describe host memory that the model owns. Physical addresses in the table
// are the host addresses of that memory, as boot services run identity-mapped.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/protocols/smm_communication.h"
#include "testbed/protocol_binding.h"

namespace testbed {

struct SmmMessageRecord {
  std::vector<uint8_t> bytes;  // the buffer as it arrived, *CommSize bytes (none if unreadable)
  UINTN size = 0;              // *CommSize on arrival
  bool in_region = false;      // the whole buffer lies inside one region entry
  EFI_STATUS status = EFI_SUCCESS;  // what Communicate returned
};

class SmmCommunication {
 public:
  using Binding = ProtocolBinding<EFI_SMM_COMMUNICATION_PROTOCOL, SmmCommunication>;

  // The handler sees the message in place and may change it. Default: none (the message
  // is recorded and left as it is).
  using Handler = std::function<EFI_STATUS(SmmCommunication &smm, void *buffer, UINTN *size)>;

  explicit SmmCommunication(Firmware &fw);
  ~SmmCommunication();
  SmmCommunication(const SmmCommunication &) = delete;
  SmmCommunication &operator=(const SmmCommunication &) = delete;

  // Region entries, in table order; entry 0 is the one drivers never use. Call before
  // InstallTable. Returns the entry's index.
  size_t AddRegion(UINT32 type, UINT64 pages, UINT64 attribute = 0);
  // Publishes the region table as a configuration table.
  EFI_STATUS InstallTable();
  // Installs the protocol on a new handle.
  EFI_STATUS InstallProtocol();
  EFI_SMM_COMMUNICATION_PROTOCOL *Protocol() { return binding_.Interface(); }

  Handler handler;
  // Set: SMM refuses every message with this status; the handler is not called (the message
  // is still recorded as it arrived).
  std::optional<EFI_STATUS> refuse;

  EFI_MEMORY_DESCRIPTOR &Descriptor(size_t index);
  size_t Entries() const { return regions_.size(); }
  SMM_COMMUNICATION_REGION_TABLE *Table() { return reinterpret_cast<SMM_COMMUNICATION_REGION_TABLE *>(table_.data()); }
  // Host bytes of [address, address + length) when one region entry holds them all.
  uint8_t *RegionBytes(EFI_PHYSICAL_ADDRESS address, UINTN length);
  // The bytes of an entry's memory.
  uint8_t *EntryMemory(size_t index) { return regions_[index].memory; }
  size_t EntryBytes(size_t index) const { return regions_[index].pages * 4096; }

  const std::vector<SmmMessageRecord> &Messages() const { return messages_; }

  EFI_STATUS Communicate(void *buffer, UINTN *size);

 private:
  struct Region {
    uint8_t *memory;
    UINT64 pages;
    UINT32 type;
    UINT64 attribute;
  };

  Firmware &fw_;
  Binding binding_{*this};
  EFI_HANDLE handle_ = nullptr;
  std::vector<Region> regions_;
  std::vector<uint64_t> table_;  // header and descriptors, 8-byte aligned
  std::vector<SmmMessageRecord> messages_;
};

// The SMM side's handler of disk map messages. It takes the messages with its GUID, reads the
// map text at the address they give (only from the communication region) and answers with
// `answer` in the message's status field. Other messages are left alone.
class DiskMapSmmHandler {
 public:
  struct Received {
    UINT32 kind = 0;
    UINT64 message_length = 0;
    UINT64 status_on_arrival = 0;  // what the sender put into the status field
    UINT64 text_size = 0;
    bool text_in_region = false;  // the text lay wholly inside one region entry
    std::u16string text;          // up to its first NUL (empty when not readable)
  };

  // Becomes smm's handler (replacing any other).
  void Attach(SmmCommunication &smm);
  const std::vector<Received> &Maps() const { return maps_; }

  EFI_STATUS answer = EFI_SUCCESS;

 private:
  EFI_STATUS Handle(SmmCommunication &smm, void *buffer, UINTN *size);
  std::vector<Received> maps_;
};

}  // namespace testbed
