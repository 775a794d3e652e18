#include "base/debug/dwarf_line.h"

#include <string.h>

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/debug/elf_address_map.h"
#include "base/debug/elf_file.h"
#include "base/debug/safe_format.h"

namespace base {

namespace {

constexpr size_t kSectionBufferSize = 4096;

// ---------------------------------------------------------------------------
// Sections.

enum SectionId {
  kInfo,
  kAbbrev,
  kStr,
  kLineStr,
  kLine,
  kRanges,
  kRngLists,
  kAddr,
  kStrOffsets,
  kSectionCount,
};

constexpr const char* kSectionNames[kSectionCount] = {
    ".debug_info", ".debug_abbrev",  ".debug_str",
    ".debug_line_str", ".debug_line", ".debug_ranges",
    ".debug_rnglists", ".debug_addr", ".debug_str_offsets",
};

struct DwarfSections {
  ElfW(Shdr) headers[kSectionCount] = {};
  bool present[kSectionCount] = {};

  bool Has(SectionId id) const { return present[id]; }
  // What every line lookup needs.
  bool HasLineInfo() const {
    return Has(kInfo) && Has(kAbbrev) && Has(kLine);
  }
  const ElfW(Shdr)& operator[](SectionId id) const { return headers[id]; }
};

// Finds the DWARF sections in one pass over the section headers.
void FindDwarfSections(const ElfFile& file, DwarfSections* sections) {
  ElfW(Shdr) names;
  if (!file.SectionAt(file.header().e_shstrndx, &names)) return;
  ElfW(Shdr) section;
  for (size_t i = 0; file.SectionAt(i, &section); ++i) {
    char name[32];
    if (section.sh_type == SHT_NOBITS ||
        !ReadSectionString(file, names, section.sh_name, name, sizeof(name))) {
      continue;
    }
    for (int id = 0; id < kSectionCount; ++id) {
      if (strcmp(name, kSectionNames[id]) == 0) {
        sections->headers[id] = section;
        sections->present[id] = true;
      }
    }
  }
}

// The length field that starts a unit: 32-bit, or 64-bit after 0xffffffff.
bool ReadUnitLength(BufferedFileReader& reader, uint64_t* length,
                    uint8_t* offset_size) {
  uint32_t length32;
  if (!reader.ReadU32(&length32)) return false;
  if (length32 == 0xffffffff) {
    *offset_size = 8;
    return reader.ReadU64(length);
  }
  if (length32 >= 0xfffffff0) return false;  // Reserved values.
  *offset_size = 4;
  *length = length32;
  return true;
}

// ---------------------------------------------------------------------------
// Compile units in ".debug_aranges".

struct AddressSlot {
  uintptr_t address;
  size_t slot;
  bool operator<(const AddressSlot& other) const {
    return address < other.address;
  }
};

// Passes each (begin, size, ".debug_info" offset) tuple of the file's
// ".debug_aranges" to `visit`, in the section's order.
template <typename Visit>
void ForEachAddressRange(const ElfFile& file, Visit visit) {
  ElfW(Shdr) aranges;
  if (!file.FindSectionByName(".debug_aranges", &aranges)) return;
  CountLineTableRead();
  char buffer[kSectionBufferSize];
  BufferedFileReader reader(file, aranges, buffer, sizeof(buffer));
  while (!reader.AtEnd()) {
    const uint64_t set_start = reader.position();
    uint64_t length;
    uint8_t offset_size;
    if (!ReadUnitLength(reader, &length, &offset_size)) return;
    const uint64_t set_end = reader.position() + length;
    uint16_t version;
    uint64_t info_offset;
    uint8_t address_size;
    uint8_t segment_size;
    if (!reader.ReadU16(&version) ||
        !reader.ReadUnsigned(offset_size, &info_offset) ||
        !reader.ReadU8(&address_size) || !reader.ReadU8(&segment_size) ||
        segment_size != 0 || address_size == 0 || address_size > 8) {
      return;
    }
    // Tuples are aligned to twice the address size from the set's start.
    const uint64_t tuple_size = 2u * address_size;
    const uint64_t tuples =
        set_start + (reader.position() - set_start + tuple_size - 1) /
                        tuple_size * tuple_size;
    if (!reader.Seek(tuples)) return;
    while (reader.position() + tuple_size <= set_end) {
      uint64_t begin;
      uint64_t size;
      if (!reader.ReadUnsigned(address_size, &begin) ||
          !reader.ReadUnsigned(address_size, &size)) {
        return;
      }
      if (begin == 0 && size == 0) break;
      visit(begin, size, info_offset);
    }
    if (!reader.Seek(set_end)) return;
  }
}

// Assigns compile units to the sorted addresses of one object file.
void AssignUnitsFromAranges(const ElfFile& file, uintptr_t load_bias,
                            const AddressSlot* group, size_t group_size,
                            uint64_t* offsets) {
  ForEachAddressRange(file, [&](uint64_t begin, uint64_t size,
                                uint64_t info_offset) {
    // The first address at or above the range's start, then all inside.
    const AddressSlot key = {static_cast<uintptr_t>(begin + load_bias), 0};
    for (const AddressSlot* it =
             std::lower_bound(group, group + group_size, key);
         it != group + group_size && it->address - load_bias - begin < size;
         ++it) {
      if (offsets[it->slot] == kNoDwarfCompileUnit)
        offsets[it->slot] = info_offset;
    }
  });
}

// ---------------------------------------------------------------------------
// Attribute values.

// DWARF forms (DW_FORM_*).
enum Form : uint64_t {
  kFormAddr = 0x01,
  kFormBlock2 = 0x03,
  kFormBlock4 = 0x04,
  kFormData2 = 0x05,
  kFormData4 = 0x06,
  kFormData8 = 0x07,
  kFormString = 0x08,
  kFormBlock = 0x09,
  kFormBlock1 = 0x0a,
  kFormData1 = 0x0b,
  kFormFlag = 0x0c,
  kFormSdata = 0x0d,
  kFormStrp = 0x0e,
  kFormUdata = 0x0f,
  kFormRefAddr = 0x10,
  kFormRef1 = 0x11,
  kFormRef2 = 0x12,
  kFormRef4 = 0x13,
  kFormRef8 = 0x14,
  kFormRefUdata = 0x15,
  kFormIndirect = 0x16,
  kFormSecOffset = 0x17,
  kFormExprloc = 0x18,
  kFormFlagPresent = 0x19,
  kFormStrx = 0x1a,
  kFormAddrx = 0x1b,
  kFormRefSup4 = 0x1c,
  kFormStrpSup = 0x1d,
  kFormData16 = 0x1e,
  kFormLineStrp = 0x1f,
  kFormRefSig8 = 0x20,
  kFormImplicitConst = 0x21,
  kFormLoclistx = 0x22,
  kFormRnglistx = 0x23,
  kFormRefSup8 = 0x24,
  kFormStrx1 = 0x25,
  kFormStrx2 = 0x26,
  kFormStrx3 = 0x27,
  kFormStrx4 = 0x28,
  kFormAddrx1 = 0x29,
  kFormAddrx2 = 0x2a,
  kFormAddrx3 = 0x2b,
  kFormAddrx4 = 0x2c,
  kFormGnuAddrIndex = 0x1f01,
  kFormGnuStrIndex = 0x1f02,
  kFormGnuRefAlt = 0x1f20,
  kFormGnuStrpAlt = 0x1f21,
};

struct FormValue {
  enum Kind {
    kNone,      // Blocks, flags without data, unknown forms.
    kConstant,  // Data, references, offsets, flags.
    kAddress,
    kAddressIndex,  // Into ".debug_addr".
    kInlineText,    // `value`: position in the section read from.
    kStrp,          // Offset in ".debug_str".
    kLineStrp,      // Offset in ".debug_line_str".
    kStringIndex,   // Into ".debug_str_offsets".
    kRangeIndex,    // Into the unit's range-list offsets.
  };
  Kind kind = kNone;
  uint64_t value = 0;
};

// What the forms of a unit need to be read.
struct UnitFormat {
  uint16_t version = 0;
  uint8_t offset_size = 4;
  uint8_t address_size = 8;
};

bool SkipBlock(BufferedFileReader& reader, size_t length_width,
               FormValue* out) {
  uint64_t length;
  if (length_width == 0 ? !reader.ReadUleb128(&length)
                        : !reader.ReadUnsigned(length_width, &length)) {
    return false;
  }
  out->kind = FormValue::kNone;
  return reader.Skip(length);
}

bool ReadFixed(BufferedFileReader& reader, size_t width, FormValue::Kind kind,
               FormValue* out) {
  out->kind = kind;
  return reader.ReadUnsigned(width, &out->value);
}

bool ReadUleb(BufferedFileReader& reader, FormValue::Kind kind,
              FormValue* out) {
  out->kind = kind;
  return reader.ReadUleb128(&out->value);
}

// Reads (or skips) one attribute value of the given form.
bool ReadFormValue(BufferedFileReader& reader, uint64_t form,
                   const UnitFormat& unit, int64_t implicit_const,
                   FormValue* out, int indirections = 0) {
  switch (form) {
    case kFormAddr:
      return ReadFixed(reader, unit.address_size, FormValue::kAddress, out);
    case kFormBlock1:
      return SkipBlock(reader, 1, out);
    case kFormBlock2:
      return SkipBlock(reader, 2, out);
    case kFormBlock4:
      return SkipBlock(reader, 4, out);
    case kFormBlock:
    case kFormExprloc:
      return SkipBlock(reader, 0, out);
    case kFormData1:
    case kFormRef1:
    case kFormFlag:
      return ReadFixed(reader, 1, FormValue::kConstant, out);
    case kFormData2:
    case kFormRef2:
      return ReadFixed(reader, 2, FormValue::kConstant, out);
    case kFormData4:
    case kFormRef4:
    case kFormRefSup4:
      return ReadFixed(reader, 4, FormValue::kConstant, out);
    case kFormData8:
    case kFormRef8:
    case kFormRefSig8:
    case kFormRefSup8:
      return ReadFixed(reader, 8, FormValue::kConstant, out);
    case kFormData16:
      out->kind = FormValue::kNone;
      return reader.Skip(16);
    case kFormString:
      out->kind = FormValue::kInlineText;
      out->value = reader.position();
      return reader.ReadCString(nullptr, 0);
    case kFormSdata: {
      int64_t value;
      if (!reader.ReadSleb128(&value)) return false;
      out->kind = FormValue::kConstant;
      out->value = static_cast<uint64_t>(value);
      return true;
    }
    case kFormUdata:
    case kFormRefUdata:
    case kFormLoclistx:
      return ReadUleb(reader, FormValue::kConstant, out);
    case kFormStrp:
      return ReadFixed(reader, unit.offset_size, FormValue::kStrp, out);
    case kFormLineStrp:
      return ReadFixed(reader, unit.offset_size, FormValue::kLineStrp, out);
    case kFormRefAddr:
      // An address-sized reference before DWARF 3.
      return ReadFixed(reader, unit.version <= 2 ? unit.address_size
                                                 : unit.offset_size,
                       FormValue::kConstant, out);
    case kFormSecOffset:
    case kFormStrpSup:
    case kFormGnuRefAlt:
    case kFormGnuStrpAlt:
      return ReadFixed(reader, unit.offset_size, FormValue::kConstant, out);
    case kFormIndirect: {
      uint64_t actual;
      if (indirections > 0 || !reader.ReadUleb128(&actual)) return false;
      return ReadFormValue(reader, actual, unit, implicit_const, out, 1);
    }
    case kFormFlagPresent:
      out->kind = FormValue::kConstant;
      out->value = 1;
      return true;
    case kFormImplicitConst:
      out->kind = FormValue::kConstant;
      out->value = static_cast<uint64_t>(implicit_const);
      return true;
    case kFormStrx:
    case kFormGnuStrIndex:
      return ReadUleb(reader, FormValue::kStringIndex, out);
    case kFormStrx1:
      return ReadFixed(reader, 1, FormValue::kStringIndex, out);
    case kFormStrx2:
      return ReadFixed(reader, 2, FormValue::kStringIndex, out);
    case kFormStrx3:
      return ReadFixed(reader, 3, FormValue::kStringIndex, out);
    case kFormStrx4:
      return ReadFixed(reader, 4, FormValue::kStringIndex, out);
    case kFormAddrx:
    case kFormGnuAddrIndex:
      return ReadUleb(reader, FormValue::kAddressIndex, out);
    case kFormAddrx1:
      return ReadFixed(reader, 1, FormValue::kAddressIndex, out);
    case kFormAddrx2:
      return ReadFixed(reader, 2, FormValue::kAddressIndex, out);
    case kFormAddrx3:
      return ReadFixed(reader, 3, FormValue::kAddressIndex, out);
    case kFormAddrx4:
      return ReadFixed(reader, 4, FormValue::kAddressIndex, out);
    case kFormRnglistx:
      return ReadUleb(reader, FormValue::kRangeIndex, out);
    default:
      // Unknown forms are taken to carry no data.
      out->kind = FormValue::kNone;
      return true;
  }
}

// ---------------------------------------------------------------------------
// The compile unit's entry.

// DWARF attributes (DW_AT_*) and tags of unit entries.
constexpr uint64_t kAttrName = 0x03;
constexpr uint64_t kAttrStmtList = 0x10;
constexpr uint64_t kAttrLowPc = 0x11;
constexpr uint64_t kAttrHighPc = 0x12;
constexpr uint64_t kAttrRanges = 0x55;
constexpr uint64_t kAttrStrOffsetsBase = 0x72;
constexpr uint64_t kAttrAddrBase = 0x73;
constexpr uint64_t kAttrRnglistsBase = 0x74;
constexpr uint64_t kTagCompileUnit = 0x11;
constexpr uint64_t kTagPartialUnit = 0x3c;

// DWARF 5 unit types (DW_UT_*) with extra header fields.
constexpr uint8_t kUnitTypeType = 0x02;
constexpr uint8_t kUnitTypeSkeleton = 0x04;
constexpr uint8_t kUnitTypeSplitCompile = 0x05;
constexpr uint8_t kUnitTypeSplitType = 0x06;

struct CompileUnit {
  UnitFormat format;
  uint64_t end = 0;  // Offset in ".debug_info" after the unit.
  bool is_compile_unit = false;
  FormValue name;
  bool has_stmt_list = false;
  uint64_t stmt_list = 0;
  FormValue low_pc;
  FormValue high_pc;
  FormValue ranges;
  bool has_high_pc = false;
  bool has_ranges = false;
  bool high_pc_is_offset = false;
  uint64_t str_offsets_base = 0;
  uint64_t addr_base = 0;
  uint64_t rnglists_base = 0;
};

// Finds abbreviation `code` in the table at `table_offset`: stores its tag
// and leaves `abbrev` at the first of its (attribute, form) pairs.
bool FindAbbreviation(BufferedFileReader& abbrev, uint64_t table_offset,
                      uint64_t code, uint64_t* tag) {
  if (!abbrev.Seek(table_offset)) return false;
  for (;;) {
    uint64_t entry_code;
    uint8_t has_children;
    if (!abbrev.ReadUleb128(&entry_code) || entry_code == 0 ||
        !abbrev.ReadUleb128(tag) || !abbrev.ReadU8(&has_children) ||
        has_children > 1) {
      return false;
    }
    if (entry_code == code) return true;
    for (;;) {
      uint64_t attribute;
      uint64_t form;
      if (!abbrev.ReadUleb128(&attribute) || !abbrev.ReadUleb128(&form))
        return false;
      if (attribute == 0 && form == 0) break;
      int64_t ignored;
      if (form == kFormImplicitConst && !abbrev.ReadSleb128(&ignored))
        return false;
    }
  }
}

bool IsConstantForm(uint64_t form) {
  switch (form) {
    case kFormData1:
    case kFormData2:
    case kFormData4:
    case kFormData8:
    case kFormSdata:
    case kFormUdata:
    case kFormImplicitConst:
      return true;
    default:
      return false;
  }
}

// Reads the unit header at the reader's position and the attributes of the
// unit's first entry.
bool ReadCompileUnit(BufferedFileReader& info, BufferedFileReader& abbrev,
                     CompileUnit* unit) {
  uint64_t length;
  uint8_t offset_size;
  if (!ReadUnitLength(info, &length, &offset_size)) return false;
  unit->end = info.position() + length;
  unit->format.offset_size = offset_size;
  uint16_t version;
  uint64_t abbrev_offset;
  uint8_t address_size;
  if (!info.ReadU16(&version) || version < 2 || version > 5) return false;
  if (version >= 5) {
    uint8_t unit_type;
    if (!info.ReadU8(&unit_type) || !info.ReadU8(&address_size) ||
        !info.ReadUnsigned(offset_size, &abbrev_offset)) {
      return false;
    }
    uint64_t extra = 0;
    if (unit_type == kUnitTypeSkeleton || unit_type == kUnitTypeSplitCompile)
      extra = 8;  // The unit id.
    if (unit_type == kUnitTypeType || unit_type == kUnitTypeSplitType)
      extra = 8 + offset_size;  // Signature and type offset.
    if (!info.Skip(extra)) return false;
  } else if (!info.ReadUnsigned(offset_size, &abbrev_offset) ||
             !info.ReadU8(&address_size)) {
    return false;
  }
  if (address_size == 0 || address_size > 8) return false;
  unit->format.version = version;
  unit->format.address_size = address_size;

  uint64_t code;
  uint64_t tag;
  if (!info.ReadUleb128(&code) ||
      !FindAbbreviation(abbrev, abbrev_offset, code, &tag)) {
    return false;
  }
  unit->is_compile_unit = tag == kTagCompileUnit || tag == kTagPartialUnit;
  if (!unit->is_compile_unit) return true;

  for (;;) {
    uint64_t attribute;
    uint64_t form;
    int64_t implicit_const = 0;
    if (!abbrev.ReadUleb128(&attribute) || !abbrev.ReadUleb128(&form))
      return false;
    if (attribute == 0 && form == 0) return true;
    if (form == kFormImplicitConst && !abbrev.ReadSleb128(&implicit_const))
      return false;
    FormValue value;
    if (!ReadFormValue(info, form, unit->format, implicit_const, &value))
      return false;
    switch (attribute) {
      case kAttrName:
        unit->name = value;
        break;
      case kAttrStmtList:
        unit->has_stmt_list = true;
        unit->stmt_list = value.value;
        break;
      case kAttrLowPc:
        unit->low_pc = value;
        break;
      case kAttrHighPc:
        unit->has_high_pc = true;
        unit->high_pc = value;
        unit->high_pc_is_offset = IsConstantForm(form);
        break;
      case kAttrRanges:
        unit->has_ranges = true;
        unit->ranges = value;
        break;
      case kAttrStrOffsetsBase:
        unit->str_offsets_base = value.value;
        break;
      case kAttrAddrBase:
        unit->addr_base = value.value;
        break;
      case kAttrRnglistsBase:
        unit->rnglists_base = value.value;
        break;
    }
  }
}

// ---------------------------------------------------------------------------
// Addresses and ranges of a unit.

class UnitContext {
 public:
  UnitContext(const ElfFile& file, const DwarfSections& sections,
              const CompileUnit& unit)
      : file_(file), sections_(sections), unit_(unit) {}

  // An address-class value as an address of the file.
  bool ResolveAddress(const FormValue& value, uint64_t* address) const {
    if (value.kind == FormValue::kAddress) {
      *address = value.value;
      return true;
    }
    if (value.kind == FormValue::kAddressIndex)
      return ReadIndexedAddress(value.value, address);
    return false;
  }

  bool ReadIndexedAddress(uint64_t index, uint64_t* address) const {
    if (!sections_.Has(kAddr)) return false;
    char buffer[16];
    BufferedFileReader reader(file_, sections_[kAddr], buffer, sizeof(buffer));
    return reader.Seek(unit_.addr_base +
                       index * unit_.format.address_size) &&
           reader.ReadUnsigned(unit_.format.address_size, address);
  }

  // Writes the text of a string-class value; the inline text is read from
  // `inline_section`.
  bool ReadText(const FormValue& value, const ElfW(Shdr)& inline_section,
                char* out, size_t out_size) const {
    switch (value.kind) {
      case FormValue::kInlineText:
        return ReadSectionString(file_, inline_section, value.value, out,
                                 out_size);
      case FormValue::kStrp:
        return sections_.Has(kStr) &&
               ReadSectionString(file_, sections_[kStr], value.value, out,
                                 out_size);
      case FormValue::kLineStrp:
        return sections_.Has(kLineStr) &&
               ReadSectionString(file_, sections_[kLineStr], value.value, out,
                                 out_size);
      case FormValue::kStringIndex: {
        if (!sections_.Has(kStrOffsets) || !sections_.Has(kStr)) return false;
        char buffer[16];
        BufferedFileReader reader(file_, sections_[kStrOffsets], buffer,
                                  sizeof(buffer));
        uint64_t offset;
        return reader.Seek(unit_.str_offsets_base +
                           value.value * unit_.format.offset_size) &&
               reader.ReadUnsigned(unit_.format.offset_size, &offset) &&
               ReadSectionString(file_, sections_[kStr], offset, out,
                                 out_size);
      }
      default:
        return false;
    }
  }

  // Whether the unit's code covers `address` (an address of the file).
  bool Covers(uint64_t address) const {
    uint64_t low = 0;
    const bool has_low = ResolveAddress(unit_.low_pc, &low);
    if (has_low && unit_.has_high_pc) {
      uint64_t high = 0;
      if (unit_.high_pc_is_offset) {
        high = low + unit_.high_pc.value;
      } else if (!ResolveAddress(unit_.high_pc, &high)) {
        high = low;
      }
      if (address >= low && address < high) return true;
    }
    if (!unit_.has_ranges) return false;
    // Range entries are relative to the unit's low address by default.
    return unit_.format.version >= 5 ? RangeListCovers(address, low)
                                     : RangesCover(address, low);
  }

 private:
  // ".debug_ranges": pairs of addresses ended by (0, 0); an all-ones first
  // value sets a new base.
  bool RangesCover(uint64_t address, uint64_t base) const {
    if (!sections_.Has(kRanges)) return false;
    const uint8_t size = unit_.format.address_size;
    const uint64_t all_ones = size == 8 ? ~uint64_t{0}
                                        : (uint64_t{1} << (8 * size)) - 1;
    char buffer[kSectionBufferSize];
    BufferedFileReader reader(file_, sections_[kRanges], buffer,
                              sizeof(buffer));
    if (!reader.Seek(unit_.ranges.value)) return false;
    uint64_t begin;
    uint64_t end;
    while (reader.ReadUnsigned(size, &begin) &&
           reader.ReadUnsigned(size, &end)) {
      if (begin == 0 && end == 0) return false;
      if (begin == all_ones) {
        base = end;
      } else if (address >= base + begin && address < base + end) {
        return true;
      }
    }
    return false;
  }

  // ".debug_rnglists" (DWARF 5) entries (DW_RLE_*).
  bool RangeListCovers(uint64_t address, uint64_t base) const {
    if (!sections_.Has(kRngLists)) return false;
    char buffer[kSectionBufferSize];
    BufferedFileReader reader(file_, sections_[kRngLists], buffer,
                              sizeof(buffer));
    uint64_t list = unit_.ranges.value;
    if (unit_.ranges.kind == FormValue::kRangeIndex) {
      // An index into the offsets table that follows the lists' header;
      // the offsets count from that table.
      uint64_t relative;
      if (!reader.Seek(unit_.rnglists_base +
                       list * unit_.format.offset_size) ||
          !reader.ReadUnsigned(unit_.format.offset_size, &relative)) {
        return false;
      }
      list = unit_.rnglists_base + relative;
    }
    if (!reader.Seek(list)) return false;
    const uint8_t size = unit_.format.address_size;
    for (;;) {
      uint8_t kind;
      uint64_t a;
      uint64_t b;
      uint64_t begin;
      uint64_t end;
      if (!reader.ReadU8(&kind)) return false;
      switch (kind) {
        case 0:  // End of list.
          return false;
        case 1:  // Base address by index.
          if (!reader.ReadUleb128(&a) || !ReadIndexedAddress(a, &base))
            return false;
          continue;
        case 2:  // Start and end by index.
          if (!reader.ReadUleb128(&a) || !reader.ReadUleb128(&b) ||
              !ReadIndexedAddress(a, &begin) || !ReadIndexedAddress(b, &end)) {
            return false;
          }
          break;
        case 3:  // Start by index and length.
          if (!reader.ReadUleb128(&a) || !reader.ReadUleb128(&b) ||
              !ReadIndexedAddress(a, &begin)) {
            return false;
          }
          end = begin + b;
          break;
        case 4:  // Offsets from the base.
          if (!reader.ReadUleb128(&a) || !reader.ReadUleb128(&b)) return false;
          begin = base + a;
          end = base + b;
          break;
        case 5:  // Base address.
          if (!reader.ReadUnsigned(size, &base)) return false;
          continue;
        case 6:  // Start and end.
          if (!reader.ReadUnsigned(size, &begin) ||
              !reader.ReadUnsigned(size, &end)) {
            return false;
          }
          break;
        case 7:  // Start and length.
          if (!reader.ReadUnsigned(size, &begin) || !reader.ReadUleb128(&b))
            return false;
          end = begin + b;
          break;
        default:
          return false;
      }
      if (address >= begin && address < end) return true;
    }
  }

  const ElfFile& file_;
  const DwarfSections& sections_;
  const CompileUnit& unit_;
};

// ---------------------------------------------------------------------------
// The line table.

// Content types (DW_LNCT_*) of DWARF 5 directory and file entries.
constexpr uint64_t kContentPath = 1;
constexpr uint64_t kContentDirectoryIndex = 2;

constexpr size_t kMaxEntryFormats = 16;

// How the directory or file entries of a DWARF 5 line table are encoded.
struct EntryFormat {
  size_t count = 0;
  uint64_t content_types[kMaxEntryFormats] = {};
  uint64_t forms[kMaxEntryFormats] = {};
};

struct LineTable {
  UnitFormat format;
  uint64_t end = 0;  // Offset in ".debug_line" after the table.
  uint8_t minimum_instruction_length = 1;
  uint8_t maximum_operations = 1;
  bool default_is_stmt = true;
  int8_t line_base = 0;
  uint8_t line_range = 0;
  uint8_t opcode_base = 0;
  uint8_t standard_opcode_lengths[256] = {};
  // Where the directory and file lists start in ".debug_line". For DWARF 5
  // also how their entries are encoded and how many there are.
  uint64_t directories = 0;
  uint64_t files = 0;
  EntryFormat directory_format;
  EntryFormat file_format;
  uint64_t directory_count = 0;
  uint64_t file_count = 0;
  uint64_t program = 0;  // Start of the line-number program.
};

bool ReadEntryFormat(BufferedFileReader& reader, EntryFormat* format) {
  uint8_t count;
  if (!reader.ReadU8(&count) || count > kMaxEntryFormats) return false;
  format->count = count;
  for (size_t i = 0; i < count; ++i) {
    if (!reader.ReadUleb128(&format->content_types[i]) ||
        !reader.ReadUleb128(&format->forms[i])) {
      return false;
    }
  }
  return true;
}

// One DWARF 5 directory or file entry: its path and directory index.
bool ReadEntry(BufferedFileReader& reader, const EntryFormat& format,
               const UnitFormat& unit, FormValue* path,
               uint64_t* directory) {
  for (size_t i = 0; i < format.count; ++i) {
    FormValue value;
    if (!ReadFormValue(reader, format.forms[i], unit, 0, &value))
      return false;
    if (format.content_types[i] == kContentPath) *path = value;
    if (format.content_types[i] == kContentDirectoryIndex)
      *directory = value.value;
  }
  return true;
}

// Skips a DWARF 4 list of entries (texts, each followed by `numbers`
// unsigned LEB128 values) up to its empty text.
bool SkipEntryList(BufferedFileReader& reader, int numbers) {
  for (;;) {
    char first[2];
    if (!reader.ReadCString(first, sizeof(first))) return false;
    if (first[0] == '\0') return true;
    for (int i = 0; i < numbers; ++i) {
      uint64_t ignored;
      if (!reader.ReadUleb128(&ignored)) return false;
    }
  }
}

bool ReadLineTableHeader(BufferedFileReader& reader, uint64_t offset,
                         LineTable* table) {
  uint64_t length;
  uint8_t offset_size;
  if (!reader.Seek(offset) || !ReadUnitLength(reader, &length, &offset_size))
    return false;
  table->end = reader.position() + length;
  table->format.offset_size = offset_size;
  uint16_t version;
  if (!reader.ReadU16(&version) || version < 4 || version > 5) return false;
  table->format.version = version;
  if (version >= 5) {
    uint8_t segment_selector_size;
    if (!reader.ReadU8(&table->format.address_size) ||
        !reader.ReadU8(&segment_selector_size)) {
      return false;
    }
  }
  uint64_t header_length;
  uint8_t default_is_stmt;
  uint8_t line_base;
  if (!reader.ReadUnsigned(offset_size, &header_length)) return false;
  table->program = reader.position() + header_length;
  if (!reader.ReadU8(&table->minimum_instruction_length) ||
      !reader.ReadU8(&table->maximum_operations) ||
      !reader.ReadU8(&default_is_stmt) || !reader.ReadU8(&line_base) ||
      !reader.ReadU8(&table->line_range) ||
      !reader.ReadU8(&table->opcode_base) || table->line_range == 0 ||
      table->maximum_operations == 0 || table->opcode_base == 0) {
    return false;
  }
  table->default_is_stmt = default_is_stmt != 0;
  table->line_base = static_cast<int8_t>(line_base);
  for (unsigned i = 1; i < table->opcode_base; ++i) {
    if (!reader.ReadU8(&table->standard_opcode_lengths[i])) return false;
  }
  table->directories = reader.position();
  if (version < 5) {
    if (!SkipEntryList(reader, 0)) return false;
    table->files = reader.position();
    return SkipEntryList(reader, 3);
  }
  if (!ReadEntryFormat(reader, &table->directory_format) ||
      !reader.ReadUleb128(&table->directory_count)) {
    return false;
  }
  table->directories = reader.position();
  for (uint64_t i = 0; i < table->directory_count; ++i) {
    FormValue path;
    uint64_t directory;
    if (!ReadEntry(reader, table->directory_format, table->format, &path,
                   &directory)) {
      return false;
    }
  }
  if (!ReadEntryFormat(reader, &table->file_format) ||
      !reader.ReadUleb128(&table->file_count)) {
    return false;
  }
  table->files = reader.position();
  return true;
}

// The line table header of `unit`.
bool ReadUnitLineTableHeader(BufferedFileReader& reader,
                             const CompileUnit& unit, LineTable* table) {
  if (!ReadLineTableHeader(reader, unit.stmt_list, table)) return false;
  // A DWARF 5 table names its own address size.
  if (table->format.version < 5)
    table->format.address_size = unit.format.address_size;
  return true;
}

// A row of the line table.
struct LineRow {
  uint64_t address = 0;
  uint64_t file = 1;
  uint64_t line = 1;
  uint64_t column = 0;
};

// DWARF 4 files defined inside the program (DW_LNE_define_file); further
// ones are not resolved.
constexpr size_t kMaxDefinedFiles = 16;

struct LineAnswer {
  LineRow row;
  // Where files defined by the program were defined in ".debug_line".
  uint64_t defined_files[kMaxDefinedFiles] = {};
  size_t defined_file_count = 0;
};

// Runs the line-number program, passing every row it emits to
// `visit_row` (row, whether it ends a sequence) and the position of every
// file it defines to `define_file`. True when `visit_row` stopped the run
// by returning true; false at the end of the table or where it cannot be
// read further.
template <typename VisitRow, typename DefineFile>
bool RunLineProgram(BufferedFileReader& reader, const LineTable& table,
                    VisitRow visit_row, DefineFile define_file) {
  if (!reader.Seek(table.program)) return false;
  CountLineTableRead();
  LineRow row;
  uint64_t op_index = 0;
  auto advance = [&](uint64_t operations) {
    if (table.maximum_operations == 1) {
      row.address += table.minimum_instruction_length * operations;
    } else {
      row.address += table.minimum_instruction_length *
                     ((op_index + operations) / table.maximum_operations);
      op_index = (op_index + operations) % table.maximum_operations;
    }
  };
  // Emits the current row; true when the visitor has had enough.
  auto emit = [&](bool end_sequence) {
    if (visit_row(static_cast<const LineRow&>(row), end_sequence))
      return true;
    if (end_sequence) {
      row = LineRow();
      op_index = 0;
    }
    return false;
  };

  while (reader.position() < table.end) {
    uint8_t opcode;
    if (!reader.ReadU8(&opcode)) return false;
    if (opcode >= table.opcode_base) {
      const unsigned adjusted = opcode - table.opcode_base;
      advance(adjusted / table.line_range);
      row.line += static_cast<uint64_t>(
          static_cast<int64_t>(table.line_base) + adjusted % table.line_range);
      if (emit(false)) return true;
      continue;
    }
    uint64_t value;
    int64_t signed_value;
    switch (opcode) {
      case 0: {  // Extended opcodes.
        uint64_t length;
        uint8_t extended;
        if (!reader.ReadUleb128(&length) || length == 0) return false;
        const uint64_t next = reader.position() + length;
        if (!reader.ReadU8(&extended)) return false;
        if (extended == 1) {  // End of sequence.
          if (emit(true)) return true;
        } else if (extended == 2) {  // Set address.
          if (length < 2 || length > 9 ||
              !reader.ReadUnsigned(length - 1, &row.address)) {
            return false;
          }
          op_index = 0;
        } else if (extended == 3) {  // Define a file.
          define_file(reader.position());
        }
        // Set discriminator (4) and unknown extended opcodes: nothing to
        // keep; every extended opcode carries its own length.
        if (!reader.Seek(next)) return false;
        break;
      }
      case 1:  // Copy.
        if (emit(false)) return true;
        break;
      case 2:  // Advance pc.
        if (!reader.ReadUleb128(&value)) return false;
        advance(value);
        break;
      case 3:  // Advance line.
        if (!reader.ReadSleb128(&signed_value)) return false;
        row.line += static_cast<uint64_t>(signed_value);
        break;
      case 4:  // Set file.
        if (!reader.ReadUleb128(&row.file)) return false;
        break;
      case 5:  // Set column.
        if (!reader.ReadUleb128(&row.column)) return false;
        break;
      case 6:   // Negate is-statement.
      case 7:   // Set basic block.
      case 10:  // Set prologue end.
      case 11:  // Set epilogue begin.
        break;
      case 8:  // Constant add pc.
        advance((255u - table.opcode_base) / table.line_range);
        break;
      case 9: {  // Fixed advance pc.
        uint16_t delta;
        if (!reader.ReadU16(&delta)) return false;
        row.address += delta;
        op_index = 0;
        break;
      }
      case 12:  // Set ISA.
        if (!reader.ReadUleb128(&value)) return false;
        break;
      default:
        // An opcode this reader does not know: skip its operands, whose
        // number the header gives.
        for (unsigned i = 0; i < table.standard_opcode_lengths[opcode]; ++i) {
          if (!reader.ReadUleb128(&value)) return false;
        }
        break;
    }
  }
  return false;
}

void AddDefinedFile(uint64_t position, LineAnswer* answer) {
  if (answer->defined_file_count < kMaxDefinedFiles)
    answer->defined_files[answer->defined_file_count] = position;
  ++answer->defined_file_count;
}

// Runs the line-number program until a row pair covers `address`: the
// earlier row of the first pair [row, next row) of a sequence that holds
// it is the answer.
bool FindLineRow(BufferedFileReader& reader, const LineTable& table,
                 uint64_t address, LineAnswer* answer) {
  LineRow previous;
  bool has_previous = false;
  return RunLineProgram(
      reader, table,
      [&](const LineRow& row, bool end_sequence) {
        if (has_previous && address >= previous.address &&
            address < row.address) {
          answer->row = previous;
          return true;
        }
        has_previous = !end_sequence;
        previous = row;
        return false;
      },
      [&](uint64_t position) { AddDefinedFile(position, answer); });
}

// ---------------------------------------------------------------------------
// Naming the answer's file.

// Appends to a fixed, NUL-terminated buffer.
class TextOutput {
 public:
  TextOutput(char* out, size_t size) : out_(out), size_(size) { out_[0] = 0; }

  // Appends as much of `text` as fits.
  void Append(const char* text) {
    const size_t n = std::min(strlen(text), size_ - 1 - length_);
    memcpy(out_ + length_, text, n);
    length_ += n;
    out_[length_] = '\0';
  }
  // Appends ":" and the number only when both fit.
  void AppendNumber(uint64_t number) {
    char text[24];
    const SafeFormatArg arg(number);
    SafeFormat(text, sizeof(text), ":%d", &arg, 1);
    if (strlen(text) <= size_ - 1 - length_) Append(text);
  }

 private:
  char* const out_;
  const size_t size_;
  size_t length_ = 0;
};

constexpr size_t kMaxPathPart = 512;

// Reads the text and directory index of DWARF 4 file entry `index` (1-based)
// of the header's list, or of a file that the program defined.
bool ReadVersion4File(BufferedFileReader& reader, const LineTable& table,
                      const LineAnswer& answer, uint64_t index, char* name,
                      uint64_t* directory) {
  if (!reader.Seek(table.files)) return false;
  uint64_t listed = 0;
  for (;;) {
    if (!reader.ReadCString(name, kMaxPathPart)) return false;
    if (name[0] == '\0') break;
    ++listed;
    uint64_t ignored;
    if (!reader.ReadUleb128(directory) || !reader.ReadUleb128(&ignored) ||
        !reader.ReadUleb128(&ignored)) {
      return false;
    }
    if (listed == index) return true;
  }
  const uint64_t defined = index - listed - 1;
  return defined < std::min(answer.defined_file_count, kMaxDefinedFiles) &&
         reader.Seek(answer.defined_files[defined]) &&
         reader.ReadCString(name, kMaxPathPart) &&
         reader.ReadUleb128(directory);
}

// Reads DWARF 4 include directory `index` (1-based).
bool ReadVersion4Directory(BufferedFileReader& reader, const LineTable& table,
                           uint64_t index, char* name) {
  if (!reader.Seek(table.directories)) return false;
  for (uint64_t i = 1;; ++i) {
    if (!reader.ReadCString(name, kMaxPathPart) || name[0] == '\0')
      return false;
    if (i == index) return true;
  }
}

// Reads the path (and directory index) of DWARF 5 entry `index` of a list
// at `list` in ".debug_line".
bool ReadVersion5Entry(BufferedFileReader& reader, const UnitContext& context,
                       const ElfW(Shdr)& line_section, const LineTable& table,
                       uint64_t list, const EntryFormat& format,
                       uint64_t count, uint64_t index, char* name,
                       uint64_t* directory) {
  if (index >= count || !reader.Seek(list)) return false;
  FormValue path;
  for (uint64_t i = 0; i <= index; ++i) {
    if (!ReadEntry(reader, format, table.format, &path, directory))
      return false;
  }
  return context.ReadText(path, line_section, name, kMaxPathPart);
}

// Writes "directory/file:line:column" for the answer row.
// Room for a directory, "/" and a file name.
constexpr size_t kMaxFilePath = 2 * kMaxPathPart;

// Writes "directory/file" of the answer row's file into `path` (of
// kMaxFilePath bytes); empty when the file cannot be named.
void WriteFilePath(BufferedFileReader& reader, const UnitContext& context,
                   const DwarfSections& sections, const CompileUnit& unit,
                   const LineTable& table, const LineAnswer& answer,
                   char* path) {
  char name[kMaxPathPart] = {};
  char directory_name[kMaxPathPart] = {};
  uint64_t directory = 0;
  bool has_directory = false;
  const uint64_t file = answer.row.file;
  if (table.format.version >= 5) {
    uint64_t unused;
    if (!ReadVersion5Entry(reader, context, sections[kLine], table,
                           table.files, table.file_format, table.file_count,
                           file, name, &directory)) {
      name[0] = '\0';
    } else {
      has_directory = ReadVersion5Entry(
          reader, context, sections[kLine], table, table.directories,
          table.directory_format, table.directory_count, directory,
          directory_name, &unused);
    }
  } else if (file == 0) {
    // Entry 0 is the unit itself, in the compilation directory.
    if (!context.ReadText(unit.name, sections[kInfo], name, sizeof(name)))
      name[0] = '\0';
  } else if (ReadVersion4File(reader, table, answer, file, name,
                              &directory)) {
    // Directory 0 is the compilation directory, which is left out.
    has_directory = directory != 0 &&
                    ReadVersion4Directory(reader, table, directory,
                                          directory_name);
  } else {
    name[0] = '\0';
  }
  TextOutput output(path, kMaxFilePath);
  if (has_directory && directory_name[0] != '\0' && name[0] != '/') {
    output.Append(directory_name);
    output.Append("/");
  }
  output.Append(name);
}

// Writes "path:line:column" into `out`, as much of it as fits.
void WriteLocation(const char* path, const LineRow& row, char* out,
                   size_t out_size) {
  TextOutput output(out, out_size);
  output.Append(path);
  output.AppendNumber(row.line);
  output.AppendNumber(row.column);
}

}  // namespace

void GetDwarfCompileUnitOffsets(const uintptr_t* addresses, uint64_t* offsets,
                                size_t count) {
  // Sorted in fixed-size batches; a stack trace fits in one.
  constexpr size_t kBatchSize = 256;
  AddressSlot sorted[kBatchSize];
  for (size_t batch = 0; batch < count; batch += kBatchSize) {
    const size_t size = std::min(kBatchSize, count - batch);
    for (size_t i = 0; i < size; ++i) {
      sorted[i] = {addresses[batch + i], batch + i};
      offsets[batch + i] = kNoDwarfCompileUnit;
    }
    std::make_heap(sorted, sorted + size);
    std::sort_heap(sorted, sorted + size);
    // Consecutive addresses in one mapped file are looked up together.
    for (size_t first = 0; first < size;) {
      MappedObjectFile object;
      if (!FindMappedObjectFile(sorted[first].address, &object)) {
        ++first;
        continue;
      }
      size_t last = first + 1;
      while (last < size && sorted[last].address < object.end) ++last;
      ElfFile file;
      if (file.Open(object.path)) {
        AssignUnitsFromAranges(file, object.load_bias, sorted + first,
                               last - first, offsets);
      }
      first = last;
    }
  }
}

bool GetDwarfSourceLineNumber(uintptr_t address, uint64_t compile_unit_offset,
                              char* out, size_t out_size) {
  if (out_size == 0 || compile_unit_offset == kNoDwarfCompileUnit)
    return false;
  MappedObjectFile object;
  ElfFile file;
  if (!FindMappedObjectFile(address, &object) || !file.Open(object.path))
    return false;
  DwarfSections sections;
  FindDwarfSections(file, &sections);
  if (!sections.HasLineInfo()) return false;
  const uint64_t file_address = address - object.load_bias;

  // The unit that covers the address: the given one or a later one.
  char info_buffer[kSectionBufferSize];
  char abbrev_buffer[kSectionBufferSize];
  BufferedFileReader info(file, sections[kInfo], info_buffer,
                          sizeof(info_buffer));
  BufferedFileReader abbrev(file, sections[kAbbrev], abbrev_buffer,
                            sizeof(abbrev_buffer));
  CompileUnit unit;
  bool found = false;
  for (uint64_t offset = compile_unit_offset; !found && offset < info.size();
       offset = unit.end) {
    unit = CompileUnit();
    if (!info.Seek(offset) || !ReadCompileUnit(info, abbrev, &unit))
      return false;
    found = unit.is_compile_unit &&
            UnitContext(file, sections, unit).Covers(file_address);
  }
  if (!found || !unit.has_stmt_list) return false;

  char line_buffer[kSectionBufferSize];
  BufferedFileReader line(file, sections[kLine], line_buffer,
                          sizeof(line_buffer));
  LineTable table;
  LineAnswer answer;
  if (!ReadUnitLineTableHeader(line, unit, &table) ||
      !FindLineRow(line, table, file_address, &answer)) {
    return false;
  }
  char path[kMaxFilePath];
  WriteFilePath(line, UnitContext(file, sections, unit), sections, unit,
                table, answer, path);
  WriteLocation(path, answer.row, out, out_size);
  return true;
}

// ---------------------------------------------------------------------------
// Tables kept across lookups.

namespace {

// The line table of one unit, run once to its end: every row the program
// emits, in the program's order.
struct UnitLines {
  // A run of rows up to the end of a sequence (or of the table). Each pair
  // of neighbouring rows [row, next row) is a range of the earlier one.
  struct Sequence {
    size_t first = 0;  // Index in `rows`.
    size_t count = 0;
    // Addresses never decrease, as the format requires: the pair that
    // holds an address can be found by bisection.
    bool ordered = true;
  };
  // A file that the program defined after `rows_before` rows.
  struct DefinedFile {
    size_t rows_before;
    uint64_t position;
  };

  // Builds the lines of `unit`; false when its table cannot be read.
  bool Read(const ElfFile& file, const DwarfSections& sections,
            const CompileUnit& unit);
  // The answer of FindLineRow for `address`.
  bool Find(uint64_t address, LineAnswer* answer) const;

  LineTable table;
  std::vector<LineRow> rows;
  std::vector<Sequence> sequences;
  std::vector<DefinedFile> defined_files;
  // The named files, by file index; kept only for tables that define no
  // files in the program (where the name of an index never changes).
  std::map<uint64_t, std::string> paths;
};

bool UnitLines::Read(const ElfFile& file, const DwarfSections& sections,
                     const CompileUnit& unit) {
  char buffer[kSectionBufferSize];
  BufferedFileReader line(file, sections[kLine], buffer, sizeof(buffer));
  if (!ReadUnitLineTableHeader(line, unit, &table)) return false;
  bool in_sequence = false;
  RunLineProgram(
      line, table,
      [&](const LineRow& row, bool end_sequence) {
        if (!in_sequence) sequences.push_back({rows.size(), 0, true});
        Sequence& sequence = sequences.back();
        if (sequence.count > 0 && row.address < rows.back().address)
          sequence.ordered = false;
        rows.push_back(row);
        ++sequence.count;
        in_sequence = !end_sequence;
        return false;
      },
      [&](uint64_t position) {
        defined_files.push_back({rows.size(), position});
      });
  rows.shrink_to_fit();
  return true;
}

bool UnitLines::Find(uint64_t address, LineAnswer* answer) const {
  // `next` indexes the row whose emission made the answer: the row after
  // the answer's.
  size_t next = 0;
  for (const Sequence& sequence : sequences) {
    if (sequence.count < 2) continue;
    const LineRow* begin = rows.data() + sequence.first;
    const LineRow* end = begin + sequence.count;
    if (sequence.ordered) {
      if (address < begin->address || address >= (end - 1)->address)
        continue;
      const LineRow* it = std::upper_bound(
          begin, end, address,
          [](uint64_t a, const LineRow& row) { return a < row.address; });
      next = static_cast<size_t>(it - rows.data());
      break;
    }
    for (const LineRow* it = begin + 1; it != end; ++it) {
      if (address >= (it - 1)->address && address < it->address) {
        next = static_cast<size_t>(it - rows.data());
        break;
      }
    }
    if (next != 0) break;
  }
  if (next == 0) return false;
  answer->row = rows[next - 1];
  for (const DefinedFile& defined : defined_files) {
    if (defined.rows_before > next) break;
    AddDefinedFile(defined.position, answer);
  }
  return true;
}

// A unit header read at one ".debug_info" offset.
struct KnownUnit {
  bool readable = false;
  CompileUnit unit;
  // Read the first time an address of the unit is looked up.
  std::unique_ptr<UnitLines> lines;
  bool lines_readable = false;
};

}  // namespace

struct DwarfLineIndex::State {
  explicit State(const ElfFile& file) : file(file) {}

  // The unit at `offset`, read the first time it is asked for.
  KnownUnit& UnitAt(uint64_t offset);
  const UnitLines* LinesOf(KnownUnit& unit);
  // The "dir/file" of the answer's file.
  void FilePath(const KnownUnit& unit, UnitLines& lines,
                const LineAnswer& answer, char* path);

  const ElfFile& file;
  DwarfSections sections;
  ElfAddressMap units;  // From ".debug_aranges".
  std::mutex mutex;
  std::map<uint64_t, KnownUnit> known_units;  // Guarded by `mutex`.
};

KnownUnit& DwarfLineIndex::State::UnitAt(uint64_t offset) {
  auto [it, added] = known_units.try_emplace(offset);
  KnownUnit& known = it->second;
  if (!added) return known;
  char info_buffer[kSectionBufferSize];
  char abbrev_buffer[kSectionBufferSize];
  BufferedFileReader info(file, sections[kInfo], info_buffer,
                          sizeof(info_buffer));
  BufferedFileReader abbrev(file, sections[kAbbrev], abbrev_buffer,
                            sizeof(abbrev_buffer));
  known.readable =
      info.Seek(offset) && ReadCompileUnit(info, abbrev, &known.unit);
  return known;
}

const UnitLines* DwarfLineIndex::State::LinesOf(KnownUnit& unit) {
  if (!unit.lines) {
    unit.lines = std::make_unique<UnitLines>();
    unit.lines_readable = unit.lines->Read(file, sections, unit.unit);
  }
  return unit.lines_readable ? unit.lines.get() : nullptr;
}

void DwarfLineIndex::State::FilePath(const KnownUnit& unit, UnitLines& lines,
                                     const LineAnswer& answer, char* path) {
  const bool keep = lines.defined_files.empty();
  if (keep) {
    auto it = lines.paths.find(answer.row.file);
    if (it != lines.paths.end()) {
      memcpy(path, it->second.c_str(), it->second.size() + 1);
      return;
    }
  }
  char buffer[kSectionBufferSize];
  BufferedFileReader line(file, sections[kLine], buffer, sizeof(buffer));
  WriteFilePath(line, UnitContext(file, sections, unit.unit), sections,
                unit.unit, lines.table, answer, path);
  if (keep) lines.paths.emplace(answer.row.file, path);
}

DwarfLineIndex::DwarfLineIndex(const ElfFile& file)
    : state_(std::make_unique<State>(file)) {
  FindDwarfSections(file, &state_->sections);
  ForEachAddressRange(file, [&](uint64_t begin, uint64_t size,
                                uint64_t info_offset) {
    const uint64_t end = begin + size < begin ? UINT64_MAX : begin + size;
    state_->units.Add(begin, end, info_offset);
  });
  state_->units.Build();
}

DwarfLineIndex::~DwarfLineIndex() = default;

uint64_t DwarfLineIndex::CompileUnitOffset(uint64_t file_address) const {
  uint64_t offset;
  return state_->units.Find(file_address, &offset) ? offset
                                                   : kNoDwarfCompileUnit;
}

// The steps of GetDwarfSourceLineNumber, on tables read before.
bool DwarfLineIndex::SourceLine(uint64_t file_address,
                                uint64_t compile_unit_offset, char* out,
                                size_t out_size) const {
  State& state = *state_;
  if (out_size == 0 || compile_unit_offset == kNoDwarfCompileUnit ||
      !state.sections.HasLineInfo()) {
    return false;
  }
  std::lock_guard<std::mutex> lock(state.mutex);
  KnownUnit* unit = nullptr;
  for (uint64_t offset = compile_unit_offset;
       offset < state.sections[kInfo].sh_size;) {
    KnownUnit& candidate = state.UnitAt(offset);
    if (!candidate.readable) return false;
    if (candidate.unit.is_compile_unit &&
        UnitContext(state.file, state.sections, candidate.unit)
            .Covers(file_address)) {
      unit = &candidate;
      break;
    }
    offset = candidate.unit.end;
  }
  if (!unit || !unit->unit.has_stmt_list) return false;
  const UnitLines* lines = state.LinesOf(*unit);
  LineAnswer answer;
  if (!lines || !lines->Find(file_address, &answer)) return false;
  char path[kMaxFilePath];
  state.FilePath(*unit, *unit->lines, answer, path);
  WriteLocation(path, answer.row, out, out_size);
  return true;
}

}  // namespace base
