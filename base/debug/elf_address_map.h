#ifndef BASE_DEBUG_ELF_ADDRESS_MAP_H_
#define BASE_DEBUG_ELF_ADDRESS_MAP_H_

// A lookup table from address ranges to values, for the tables of object
// files that are searched for the range holding an address (symbols,
// compile units). The ranges may overlap; an address gets the value of the
// first range added that holds it, which is the answer a search of the
// table in its own order gives.

#include <stddef.h>
#include <stdint.h>

#include <vector>

namespace base {

class ElfAddressMap {
 public:
  ElfAddressMap();
  ElfAddressMap(ElfAddressMap&&);
  ElfAddressMap& operator=(ElfAddressMap&&);
  ~ElfAddressMap();

  // Adds [begin, end); empty ranges hold nothing.
  void Add(uint64_t begin, uint64_t end, uint64_t value);
  // Prepares the lookups; call once, after the last Add.
  void Build();

  // The value of the first range added that holds `address`.
  [[nodiscard]] bool Find(uint64_t address, uint64_t* value) const;
  // The number of disjoint spans the ranges make.
  size_t size() const { return spans_.size(); }

 private:
  struct Range {
    uint64_t begin;
    uint64_t end;
    uint64_t value;
  };
  // [begin, end) holds `value`; sorted and disjoint.
  struct Span {
    uint64_t begin;
    uint64_t end;
    uint64_t value;
  };

  std::vector<Range> ranges_;  // In the order added, until Build.
  std::vector<Span> spans_;
};

}  // namespace base

#endif  // BASE_DEBUG_ELF_ADDRESS_MAP_H_
