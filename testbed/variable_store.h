// The machine's variable store with UEFI semantics. Non-volatile variables survive
// simulated boots (and can be saved to a file); volatile ones are dropped when a boot
// starts. Counts what drivers read and write, and injects faults.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/system_table.h"

namespace testbed {

struct VariableKey {
  std::u16string name;
  EFI_GUID guid;
  bool operator<(const VariableKey &o) const;
  bool operator==(const VariableKey &o) const;
};

struct Variable {
  std::u16string name;
  EFI_GUID guid;
  UINT32 attributes;
  std::vector<uint8_t> data;
};

struct VariableCounters {
  size_t reads = 0;             // GetVariable calls that reached the store
  size_t writes = 0;            // SetVariable calls that stored data (changed or not)
  size_t unchanged_writes = 0;  // of those, the ones that left value and attributes as they were
  size_t deletes = 0;           // SetVariable calls that deleted a variable
  size_t failed_writes = 0;     // SetVariable calls refused (bad parameters, faults, quota)
  size_t bytes_written = 0;     // data bytes of the writes counted in `writes`
};

struct VariableLimits {
  // Every stored variable costs kHeaderBytes + name bytes (with its terminator) + data bytes.
  static constexpr size_t kHeaderBytes = 32;
  size_t non_volatile_bytes = 128 * 1024;
  size_t volatile_bytes = 64 * 1024;
  size_t max_variable_bytes = 32 * 1024;  // header + name + data of one variable
};

class VariableStore {
 public:
  VariableStore() = default;

  // The runtime services, with UEFI semantics. `power_cut` is set when an injected power
  // cut hit this write (nothing was applied); the firmware then ends the boot.
  EFI_STATUS GetVariable(const CHAR16 *name, const EFI_GUID *guid, UINT32 *attributes, UINTN *data_size,
                         void *data);
  EFI_STATUS GetNextVariableName(UINTN *name_size, CHAR16 *name, EFI_GUID *guid);
  EFI_STATUS SetVariable(const CHAR16 *name, const EFI_GUID *guid, UINT32 attributes, UINTN data_size,
                         const void *data, bool *power_cut = nullptr);
  EFI_STATUS QueryVariableInfo(UINT32 attributes, UINT64 *max_storage, UINT64 *remaining, UINT64 *max_variable);

  // Host-side access for machine setup and checks: neither counted nor subject to faults.
  void Put(const std::u16string &name, const EFI_GUID &guid, UINT32 attributes, std::vector<uint8_t> data);
  bool Remove(const std::u16string &name, const EFI_GUID &guid);
  // Valid until the variable is next written or deleted.
  const Variable *Find(const std::u16string &name, const EFI_GUID &guid) const;
  std::vector<Variable> All() const;  // store order
  void Clear();

  // A new boot: volatile variables vanish, counters restart; faults stay armed.
  void BeginBoot();

  const VariableCounters &Counters() const { return counters_; }
  VariableCounters CountersFor(const std::u16string &name, const EFI_GUID &guid) const;
  // Every variable a call of this boot named (also one that never existed), with its counters.
  const std::map<VariableKey, VariableCounters> &CountersByVariable() const { return per_variable_; }

  VariableLimits &Limits() { return limits_; }
  size_t UsedBytes(bool non_volatile) const;

  // Faults. A "write" is a SetVariable call that passed parameter checks (deletes too);
  // n counts from when the fault is armed, 1 being the next write.
  void FailWritesTo(const std::u16string &name, const EFI_GUID &guid);  // EFI_DEVICE_ERROR each time
  void FailNthWrite(size_t n);                                          // EFI_DEVICE_ERROR once
  void SetStoreFull(bool full);  // writes that need space get EFI_OUT_OF_RESOURCES
  void PowerCutAtWrite(size_t n);
  void ClearFaults();

  // Why a variable with these attributes and this many bytes cannot be in a stored image (the
  // rule of Deserialize, and of whatever else puts variables into a store the image must hold):
  // empty when it can be. Non-volatile with boot-service access, known attributes only, never
  // the append-write attribute (a way of writing, not a stored attribute), at least one byte.
  static std::string StoredVariableProblem(UINT32 attributes, size_t data_size);

  // The non-volatile part, in the format described in testbed/README.md.
  std::vector<uint8_t> Serialize() const;
  // Replaces the non-volatile variables; false (store untouched) on a malformed image.
  bool Deserialize(const std::vector<uint8_t> &bytes, std::string *error = nullptr);
  bool SaveFile(const std::string &path, std::string *error = nullptr) const;
  bool LoadFile(const std::string &path, std::string *error = nullptr);

 private:
  struct Entry {
    Variable var;
    uint64_t order;  // creation order: the order GetNextVariableName walks
  };
  static size_t Cost(const std::u16string &name, size_t data_size);
  std::vector<std::map<VariableKey, Entry>::const_iterator> Ordered() const;
  EFI_STATUS Refuse(VariableCounters &c, EFI_STATUS status);

  std::map<VariableKey, Entry> vars_;
  uint64_t next_order_ = 0;
  VariableLimits limits_;
  VariableCounters counters_;
  std::map<VariableKey, VariableCounters> per_variable_;
  std::vector<VariableKey> failing_;
  size_t fail_nth_ = 0;
  size_t power_cut_nth_ = 0;
  bool full_ = false;
};

}  // namespace testbed
