// A network interface as its driver publishes it (simple network protocol on the MAC
// handle, no frames ever sent) and the load-file children of the network boot driver.
#include <cstring>

#include "testbed/device_path_walk.h"
#include "testbed/devices/model_internal.h"

namespace testbed::devices {

namespace {

// Gives unprovided table slots a real function to point at, so a driver that calls one gets a
// status back instead of jumping through null.
void *Unsupported() { return reinterpret_cast<void *>(&UnsupportedMember); }

// Once Lookup has found the object, every path ends in finish, so rejected calls are kept in
// o->calls too. A call on a stale or null interface has no object to be kept on and leaves only
// the misuse record that Lookup makes.
EFI_STATUS LoadFileImpl(EFI_LOAD_FILE_PROTOCOL *self, EFI_DEVICE_PATH_PROTOCOL *path, BOOLEAN boot_policy,
                        UINTN *size, void *buffer) {
  const char *service = "LoadFile.LoadFile";
  auto *o = Lookup<LoadFileObject>(self, service);
  if (!o) return EFI_INVALID_PARAMETER;
  // Taken before any argument check and before *size is overwritten, so the record holds what the
  // caller passed. A null size is recorded as 0, and the status is a placeholder until finish sets
  // it.
  LoadFileCall call{PathBytes(path), boot_policy, size ? *size : 0, buffer != nullptr, EFI_SUCCESS};
  auto finish = [&](EFI_STATUS s, const std::string &detail = {}) {
    call.status = s;
    o->calls.push_back(call);
    return EFI_ERROR(s) ? Failed(service, s, detail) : s;
  };
  if (!path || !size) return finish(EFI_INVALID_PARAMETER, "FilePath or BufferSize is null");
  const NetworkBootSettings &net = DeviceOf(*o->owner).net;
  // A PXE child only boots; an HTTP child also loads files on request.
  if (!boot_policy && !net.uri) return finish(EFI_UNSUPPORTED, "PXE loads only the boot file");
  // The settings decide the status here; *size and buffer stay untouched.
  if (!net.file) return finish(net.status, "no boot file offered");
  const std::vector<uint8_t> &file = *net.file;
  // Supports the usual two calls: for a 300-byte file, a null buffer or a *size of 100 sets *size
  // to 300 and returns EFI_BUFFER_TOO_SMALL, and the caller retries with enough room. A null
  // buffer gets this answer even when the file is empty.
  if (!buffer || *size < file.size()) {
    *size = file.size();
    return finish(EFI_BUFFER_TOO_SMALL, "needs " + std::to_string(file.size()) + " bytes");
  }
  std::memcpy(buffer, file.data(), file.size());
  *size = file.size();
  return finish(EFI_SUCCESS);
}

// The work sits in LoadFileImpl so that its strings and vectors are destroyed before Leave returns
// to the driver. Locals that need destruction do not belong in this function.
EFI_STATUS EFIAPI LoadFile(EFI_LOAD_FILE_PROTOCOL *self, EFI_DEVICE_PATH_PROTOCOL *path, BOOLEAN boot_policy,
                           UINTN *size, void *buffer) {
  return Leave(LoadFileImpl(self, path, boot_policy, size, buffer));
}

}  // namespace

void FillSnp(EFI_SIMPLE_NETWORK_PROTOCOL &p) {
  p.Revision = EFI_SIMPLE_NETWORK_PROTOCOL_REVISION;
  p.Start = p.Stop = p.Initialize = p.Reset = p.Shutdown = Unsupported();
  p.ReceiveFilters = p.StationAddress = p.Statistics = p.MCastIpToMac = p.NvData = Unsupported();
  p.GetStatus = p.Transmit = p.Receive = Unsupported();
}

void FillLoadFile(EFI_LOAD_FILE_PROTOCOL &p) { p.LoadFile = LoadFile; }

// The object keeps a pointer to h, and h.installed keeps one to the protocol inside the object, so
// neither may move afterwards. As the table's functions are all unsupported, what a driver can
// learn about the card is in the mode data filled here.
void BootState::AddSnp(LiveHandle &h) {
  const NicSettings &nic = DeviceOf(h).pci.nic;
  h.snp = std::make_unique<SnpObject>();
  h.snp->owner = &h;
  FillSnp(h.snp->protocol);
  EFI_SIMPLE_NETWORK_MODE &m = h.snp->mode;
  m.State = EfiSimpleNetworkStopped;
  m.HwAddressSize = 6;
  m.MediaHeaderSize = 14;
  m.MaxPacketSize = 1500;
  m.ReceiveFilterMask = 0x1F;
  m.MaxMCastFilterCount = MAX_MCAST_FILTER_CNT;
  // The address field is larger than a MAC; only the first HwAddressSize (6) bytes count, and the
  // rest stay zero.
  std::memcpy(m.CurrentAddress.Addr, nic.mac.data(), 6);
  std::memcpy(m.PermanentAddress.Addr, nic.mac.data(), 6);
  std::memset(m.BroadcastAddress.Addr, 0xFF, 6);
  m.IfType = nic.if_type;
  m.MultipleTxSupported = TRUE;
  m.MediaPresentSupported = TRUE;
  m.MediaPresent = TRUE;
  // Mode points into the same SnpObject, so it lives exactly as long as the protocol that refers
  // to it.
  h.snp->protocol.Mode = &m;
  h.installed.push_back({&gEfiSimpleNetworkProtocolGuid, &h.snp->protocol, std::nullopt});
}

void BootState::AddLoadFile(LiveHandle &h) {
  h.load_file = std::make_unique<LoadFileObject>();
  h.load_file->owner = &h;
  FillLoadFile(h.load_file->protocol);
  h.installed.push_back({&gEfiLoadFileProtocolGuid, &h.load_file->protocol, std::nullopt});
}

}  // namespace testbed::devices
