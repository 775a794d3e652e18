"""The model of a bindings file: records and interfaces read from YAML,
packed by the wire rule and checked against the transcribed layout."""

import os

import yaml


class GeneratorError(Exception):
    pass


SCALARS = {
    # kind: (size, C++ type)
    'bool': (1, 'bool'),
    'int8': (1, 'int8_t'), 'uint8': (1, 'uint8_t'),
    'int16': (2, 'int16_t'), 'uint16': (2, 'uint16_t'),
    'int32': (4, 'int32_t'), 'uint32': (4, 'uint32_t'),
    'int64': (8, 'int64_t'), 'uint64': (8, 'uint64_t'),
    'float': (4, 'float'), 'double': (8, 'double'),
}
POINTER_KINDS = ('string', 'bytes', 'struct', 'array', 'map', 'empty',
                 'custom')
HANDLE_KINDS = ('handle', 'receiver')
# 'inline': a 16-byte union kept inline, and 'custom': a pointer to a
# record, whose C++ type and functions are hand-written (`cpp_type`;
# Serialize/Validate/Read + `codec`).
FIELD_KINDS = tuple(SCALARS) + ('enum',) + POINTER_KINDS + HANDLE_KINDS + (
    'remote', 'union', 'inline', 'custom')
ELEMENT_KINDS = ('string', 'bytes', 'struct', 'union', 'uint32', 'enum',
                 'handle', 'uint16', 'int32', 'int64')
# Plain numbers kept in lists at their own width: (C++ type, element size,
# the element rule validation checks).
PLAIN_ELEMENTS = {
    'uint16': ('uint16_t', 2, 'lumo::kUint16Elements'),
    'int32': ('int32_t', 4, 'lumo::kUint32Elements'),
    'int64': ('int64_t', 8, 'lumo::ArrayElementKind{8, 0x1FFFFFFE}'),
}
# 'minus_one': -1 stands for absent and a value below -1 fails the read.
OPTIONAL_FORMS = ('bit', 'tristate', 'plus_one', 'minus_one')


def parse_values(text_or_list, where):
    """An enum's value set: "0-7", a list of numbers and ranges, or None."""
    if text_or_list is None:
        return None
    items = (text_or_list if isinstance(text_or_list, list)
             else [text_or_list])
    values = set()
    for item in items:
        if isinstance(item, int):
            values.add(item)
            continue
        text = str(item)
        if '-' in text[1:]:
            # The low end may be negative: "-1-119".
            cut = text.index('-', 1)
            low, high = text[:cut], text[cut + 1:]
            values.update(range(int(low, 0), int(high, 0) + 1))
        else:
            values.add(int(text, 0))
    if not values:
        raise GeneratorError('%s: empty value set' % where)
    return sorted(values)


def value_ranges(values):
    """Contiguous runs of a sorted value list, as (low, high) pairs."""
    runs = []
    for v in values:
        if runs and runs[-1][1] == v - 1:
            runs[-1][1] = v
        else:
            runs.append([v, v])
    return [tuple(r) for r in runs]


class MapPart:
    """The keys or the values of a map field, written and checked as a list
    of its own."""

    def __init__(self, field, raw, part):
        where = '%s %s' % (field.where, part)
        # 'list': each element a list of records (pointers to them).
        if not isinstance(raw, dict) or raw.get('of') not in ELEMENT_KINDS + (
                'list',):
            raise GeneratorError('%s: unknown element kind %s' % (
                where, raw.get('of') if isinstance(raw, dict) else raw))
        self.record = field.record
        self.name = '%s_%s' % (field.name, part)
        self.where = where
        self.kind = 'array'
        self.of = raw['of']
        self.type = raw.get('type')
        self.base = raw.get('base', 'int32')
        self.values = parse_values(raw.get('values'), where)
        self.remap = {int(k): int(v)
                      for k, v in (raw.get('remap') or {}).items()}
        self.elements_nullable = bool(raw.get('nullable', False))
        if self.of in ('struct', 'union', 'list') and not self.type:
            raise GeneratorError('%s: %s elements without type' %
                                 (where, self.of))
        self.inner = None
        if self.of == 'list':
            self.inner = InnerList(self)
        if self.of == 'union':
            raise GeneratorError('%s: maps of unions are not supported' %
                                 where)
        if self.of == 'enum' and self.values is None:
            raise GeneratorError('%s: enum elements without values' % where)
        if self.of == 'handle':
            raise GeneratorError('%s: maps carry no handles' % where)


class InnerList:
    """The list of records that each element of a map part's 'list' is."""

    def __init__(self, part):
        self.record = part.record
        self.name = '%s_items' % part.name
        self.where = part.where
        self.kind = 'array'
        self.of = 'struct'
        self.type = part.type
        self.base = 'int32'
        self.values = None
        self.remap = {}
        self.elements_nullable = False


# The attributes an in-process field (`wire: false`) may carry: those that
# decide its member type and initial value. Everything else says how a
# field travels, and such a field does not travel.
IN_PROCESS_ATTRIBUTES = ('name', 'kind', 'wire', 'type', 'nullable', 'of',
                         'default', 'values', 'base')


class Field:
    """One field of a record. Besides name and kind, a field may say:
    `offset` (required for wire fields), `bit` (bools), `nullable`, `type`
    (struct, union and list element records), `of` (list elements),
    `values` and `base` (enums), `default`, `optional` (one of
    OPTIONAL_FORMS, with `flag_offset`/`flag_bit` for 'bit'), `ordinal`,
    `explicit_offset`, `max_length`, `fixed`, `interface`, `remap`,
    `elements_nullable`, `read_failure_report`, `key`/`value`/`key_less`(+`_header`) (maps),
    `write_filter`(+`_header`), `write_max`, `cpp_type`/`codec`(+`_header`,
    `codec_array`)
    (inline and custom fields), `read_fallback`, `refuse_default`,
    `read_mask`, `read_values`, `shared` (handles, and bytes and lists that
    copies of the record share).

    `wire: false` makes an in-process field: a member of the record, with
    its default, copied and compared with the rest, that has no place on
    the wire. Writers, readers, validators and the size check leave it out;
    a reader assigns its default; it takes no ordinal, so the wire fields
    are numbered as without it. It takes no offset or bit and none of the
    attributes that say how a field travels (IN_PROCESS_ATTRIBUTES lists
    what it may carry); it holds no handles, and it is refused in
    wire-only records and in method parameters and replies."""

    def __init__(self, record, raw, ordinal):
        self.record = record
        self.wire = raw.get('wire', True)
        if not isinstance(self.wire, bool):
            raise GeneratorError('%s.%s: wire is true or false, not %r' % (
                record.name, raw.get('name', '?'), self.wire))
        if not self.wire:
            Field.check_in_process(record, raw)
        # The number validation texts use; a record may declare one that differs
        # from the declaration position.
        self.ordinal = raw.get('ordinal', ordinal)
        where = '%s.%s' % (record.name, raw.get('name', '?'))
        self.where = where
        for key in ('name', 'kind'):
            if key not in raw:
                raise GeneratorError('%s: field without %s' % (where, key))
        self.name = raw['name']
        # YAML reads a bare on/off/yes/no as a bool.
        if not isinstance(self.name, str):
            raise GeneratorError('%s: a field name must be text, not %r' %
                                 (where, self.name))
        # The generated writers and readers name their message `message`
        # and their fragments `fragment` or `..._fragment`.
        if self.name in ('message', 'fragment') or str(self.name).endswith(
                '_fragment'):
            raise GeneratorError('%s: the field name %s is taken by the '
                                 'generated code' % (where, self.name))
        self.kind = raw['kind']
        if self.kind not in FIELD_KINDS:
            raise GeneratorError('%s: unknown kind %s' % (where, self.kind))
        self.nullable = bool(raw.get('nullable', False))
        self.optional = raw.get('optional')
        if self.optional is not None and self.optional not in OPTIONAL_FORMS:
            raise GeneratorError('%s: unknown optional form %s' %
                                 (where, self.optional))
        self.values = parse_values(raw.get('values'), where)
        self.base = raw.get('base', 'int32')
        self.remap = {int(k): int(v) for k, v in (raw.get('remap') or {}).items()}
        self.type = raw.get('type')
        self.of = raw.get('of')
        self.fixed = raw.get('fixed')
        self.interface = raw.get('interface')
        self.max_length = raw.get('max_length')
        # A function applied to the value before it is written, and the
        # header that declares it.
        self.write_filter = raw.get('write_filter')
        self.write_filter_header = raw.get('write_filter_header')
        # A number above this is written as this (the value in memory may
        # be larger; the wire never carries more).
        self.write_max = raw.get('write_max')
        # An inline field's C++ type, the stem of its functions and the
        # header that declares them.
        self.cpp_type = raw.get('cpp_type')
        self.codec = raw.get('codec')
        self.codec_header = raw.get('codec_header')
        # A custom codec that writes an array rather than a struct: the
        # validator follows its pointer without going a level deeper.
        self.codec_array = bool(raw.get('codec_array', False))
        # A handle held through a shared reference: copies of the record
        # share the one pipe, and writing any of them takes it from all (a
        # pipe travels once). Bytes and lists held so are an immutable
        # block that copies of the record share rather than copy.
        self.shared = bool(raw.get('shared', False))
        # The member's initial value, for scalars whose zero is not the
        # default of the in-memory type.
        self.default = raw.get('default')
        # A value outside this set reads as `fallback` (the validator lets
        # every value through).
        self.read_fallback = raw.get('read_fallback')
        if self.read_fallback is not None:
            self.read_fallback = dict(
                values=parse_values(self.read_fallback['values'], where),
                value=int(self.read_fallback['value']))
        # A function told the field's name when the field's record fails
        # to read (struct fields).
        self.read_failure_report = raw.get('read_failure_report')
        if self.read_failure_report and self.kind != 'struct':
            raise GeneratorError('%s: only struct fields report a failed read'
                                 % where)
        # A value equal to the type's default is refused on reading.
        self.refuse_default = bool(raw.get('refuse_default', False))
        # Bits of a scalar that the reader keeps.
        self.read_mask = raw.get('read_mask')
        # A value outside this set fails the read (the validator lets every
        # value through): enums that travel as plain numbers.
        self.read_values = parse_values(raw.get('read_values'), where)
        self.elements_nullable = bool(raw.get('elements_nullable', False))
        self.offset = raw.get('offset')
        # The wire puts the field at `offset` although packing would put it
        # earlier; the others pack around it.
        self.explicit_offset = bool(raw.get('explicit_offset', False))
        self.bit = raw.get('bit')
        self.flag_offset = raw.get('flag_offset')
        self.flag_bit = raw.get('flag_bit')
        if self.kind == 'enum' and self.values is None:
            raise GeneratorError('%s: enum without values' % where)
        if self.kind in ('struct', 'union') and not self.type:
            raise GeneratorError('%s: struct without type' % where)
        if self.kind in ('inline', 'custom') and not (self.cpp_type and
                                                      self.codec):
            raise GeneratorError('%s: an inline field needs cpp_type and '
                                 'codec' % where)
        if self.default is not None and self.kind not in tuple(SCALARS) + (
                'string', 'enum'):
            raise GeneratorError('%s: only scalars and strings take a default'
                                 % where)
        if self.write_filter and self.kind not in ('bytes', 'remote',
                                                   'string'):
            raise GeneratorError('%s: write filters apply to bytes, strings '
                                 'and remotes' % where)
        if self.shared and not (self.kind == 'handle' or (
                self.kind in ('bytes', 'array') and not self.nullable and
                not self.fixed)):
            raise GeneratorError('%s: only handles, and bytes and lists that '
                                 'are never null, are shared' % where)
        if self.write_max is not None and (
                self.kind not in SCALARS or self.kind == 'bool' or
                self.optional):
            raise GeneratorError('%s: only plain numbers take a largest '
                                 'written value' % where)
        if self.kind == 'array':
            if self.of not in ELEMENT_KINDS + ('list',):
                raise GeneratorError('%s: unknown element kind %s' %
                                     (where, self.of))
            if self.of in ('struct', 'union', 'list') and not self.type:
                raise GeneratorError('%s: %s list without type' %
                                     (where, self.of))
            if self.of == 'union' and self.elements_nullable:
                raise GeneratorError('%s: union lists hold no nulls' % where)
        # 'list': each element a list of records (pointers to them).
        self.inner = (InnerList(self) if self.kind == 'array' and
                      self.of == 'list' else None)
        self.keys = self.map_values = None
        # A struct-keyed map's ordering: a comparator type and its header.
        self.key_less = raw.get('key_less')
        self.key_less_header = raw.get('key_less_header')
        if self.kind == 'map':
            self.keys = MapPart(self, raw.get('key'), 'keys')
            self.map_values = MapPart(self, raw.get('value'), 'values')
            if self.keys.elements_nullable:
                raise GeneratorError('%s: map keys cannot be null' % where)
        if self.optional == 'minus_one' and self.kind not in (
                'int8', 'int16', 'int32', 'int64'):
            raise GeneratorError('%s: -1 for absent needs a signed number' %
                                 where)
        if self.optional == 'bit' and self.kind not in SCALARS:
            raise GeneratorError('%s: a presence bit needs a scalar' % where)
        if self.offset is None and self.wire:
            raise GeneratorError('%s: no transcribed offset' % where)
        if self.explicit_offset and (self.kind == 'bool' or self.optional):
            raise GeneratorError('%s: an explicit offset needs a field of its '
                                 'own bytes' % where)
        # Filled by packing.
        self.packed_offset = None
        self.packed_bit = None
        self.packed_flag_offset = None
        self.packed_flag_bit = None

    @staticmethod
    def check_in_process(record, raw):
        where = '%s.%s' % (record.name, raw.get('name', '?'))
        if record.wire_only:
            raise GeneratorError('%s: a wire-only record has no in-process '
                                 'fields' % where)
        if record.interface is not None:
            raise GeneratorError('%s: method parameters and replies have no '
                                 'in-process fields' % where)
        if 'offset' in raw or 'bit' in raw:
            raise GeneratorError('%s: an in-process field has no offset or '
                                 'bit' % where)
        for key in raw:
            if key not in IN_PROCESS_ATTRIBUTES:
                raise GeneratorError('%s: %s says how a field travels; an '
                                     'in-process field does not' % (where,
                                                                     key))
        if raw.get('kind') in HANDLE_KINDS + ('remote',) or (
                raw.get('kind') == 'array' and raw.get('of') == 'handle'):
            raise GeneratorError('%s: an in-process field holds no handles' %
                                 where)
        if raw.get('kind') in ('inline', 'custom', 'empty', 'map'):
            raise GeneratorError('%s: an in-process field cannot be of kind '
                                 '%s' % (where, raw.get('kind')))

    # Wire slot sizes and alignments.
    def slot(self):
        if self.kind in SCALARS:
            return SCALARS[self.kind][0]
        if self.kind == 'enum':
            return 4
        if self.kind in POINTER_KINDS:
            return 8
        if self.kind in HANDLE_KINDS:
            return 4
        if self.kind == 'remote':
            return 8
        if self.kind in ('union', 'inline'):
            return 16
        raise AssertionError(self.kind)

    def alignment(self):
        if self.kind in ('union', 'inline'):
            return 8
        return 4 if self.kind == 'remote' else self.slot()

    @property
    def is_bool(self):
        return self.kind == 'bool'

    @property
    def is_pointer(self):
        return self.kind in POINTER_KINDS


class Slot:
    """One packed place: a field's value, or the presence bit of one."""

    def __init__(self, field, is_flag):
        self.field = field
        self.is_flag = is_flag
        self.is_bool = is_flag or field.is_bool
        self.size = 1 if self.is_bool else field.slot()
        self.alignment = 1 if self.is_bool else field.alignment()
        self.offset = None
        self.bit = 0


def place_after(slot, last):
    if slot.is_bool and last.is_bool and last.bit < 7:
        return last.offset, last.bit + 1
    offset = last.offset + last.size
    pad = (slot.alignment - offset % slot.alignment) % slot.alignment
    return offset + pad, 0


def place_explicit(slot, packed):
    """Puts a slot at its field's transcribed offset, among the slots already
    there (kept sorted by offset)."""
    field = slot.field
    slot.offset, slot.bit = field.offset - 8, 0
    if slot.offset < 0 or slot.offset % slot.alignment:
        raise GeneratorError('%s: explicit offset %d is not aligned' %
                             (field.where, field.offset))
    for other in packed:
        if (other.offset < slot.offset + slot.size and
                slot.offset < other.offset + other.size):
            raise GeneratorError('%s: explicit offset %d overlaps %s' %
                                 (field.where, field.offset,
                                  other.field.name))
    packed.append(slot)
    packed.sort(key=lambda s: s.offset)


def pack(fields):
    """Places the fields in declaration order, each at the lowest offset after
    the header where it fits, so that small fields fill earlier gaps. Fields
    with an explicit offset are placed first, where the wire has them.
    Returns the packed slots and the struct's size with its header."""
    slots = []
    for field in fields:
        if field.optional == 'bit':
            slots.append(Slot(field, True))
        slots.append(Slot(field, False))
    packed = []
    for slot in slots:
        if slot.field.explicit_offset:
            place_explicit(slot, packed)
    for slot in slots:
        if slot.field.explicit_offset:
            continue
        if not packed or packed[0].offset >= slot.size:
            slot.offset, slot.bit = 0, 0
            packed.insert(0, slot)
            continue
        for index, last in enumerate(packed):
            following = packed[index + 1] if index + 1 < len(packed) else None
            offset, bit = place_after(slot, last)
            if following is None or following.offset >= offset + slot.size:
                slot.offset, slot.bit = offset, bit
                packed.insert(index + 1, slot)
                break
    end = max((s.offset + s.size for s in packed), default=0)
    size = 8 + (end + 7) // 8 * 8
    for slot in packed:
        if slot.is_flag:
            slot.field.packed_flag_offset = 8 + slot.offset
            slot.field.packed_flag_bit = slot.bit
        else:
            slot.field.packed_offset = 8 + slot.offset
            slot.field.packed_bit = slot.bit if slot.is_bool else None
    return packed, size


class Record:
    is_union = False

    def __init__(self, module, name, raw, interface=None):
        self.module = module
        self.name = name
        self.interface = interface
        if not isinstance(raw, dict) or 'size' not in raw:
            raise GeneratorError('%s: a record needs its size' % name)
        self.size = raw['size']
        self.wire_only = bool(raw.get('wire_only', False))
        self.comment = raw.get('comment', '')
        # Further names of the in-memory type.
        self.aliases = list(raw.get('aliases') or [])
        # A check of the whole value after reading, and the header that
        # declares it; false fails the read.
        self.read_check = raw.get('read_check')
        self.read_check_header = raw.get('read_check_header')
        # All members of the in-memory record in declaration order, and
        # the wire fields among them (`fields`), which alone are written,
        # read and checked. Ordinals count the wire fields.
        self.record_fields = []
        for raw_field in raw.get('fields') or []:
            if not isinstance(raw_field, dict):
                raise GeneratorError('%s: a field is a mapping' % name)
            ordinal = sum(1 for f in self.record_fields if f.wire) + 1
            self.record_fields.append(Field(self, raw_field, ordinal))
        self.fields = [f for f in self.record_fields if f.wire]
        names = [f.name for f in self.record_fields]
        if len(set(names)) != len(names):
            raise GeneratorError('%s: a field name repeats' % name)
        _, packed_size = pack(self.fields)
        self.check_layout(packed_size)

    def check_layout(self, packed_size):
        for f in self.fields:
            if f.packed_offset != f.offset:
                raise GeneratorError(
                    '%s field %s (%d): transcribed offset %d, packed offset %d'
                    % (self.name, f.name, f.ordinal, f.offset, f.packed_offset))
            if f.is_bool and f.bit != f.packed_bit:
                raise GeneratorError(
                    '%s field %s (%d): transcribed bit %s, packed bit %d'
                    % (self.name, f.name, f.ordinal, f.bit, f.packed_bit))
            if f.optional == 'bit' and (
                    f.flag_offset != f.packed_flag_offset or
                    f.flag_bit != f.packed_flag_bit):
                raise GeneratorError(
                    '%s field %s (%d): transcribed presence bit %s:%s, '
                    'packed %d:%d' % (self.name, f.name, f.ordinal,
                                      f.flag_offset, f.flag_bit,
                                      f.packed_flag_offset,
                                      f.packed_flag_bit))
        if packed_size != self.size:
            raise GeneratorError('%s: transcribed size %d, packed size %d' %
                                 (self.name, self.size, packed_size))

    @property
    def wire_order(self):
        return sorted(self.fields, key=lambda f: (f.offset, f.bit or 0))


# Scalars a union holds in its value word rather than behind a pointer.
UNION_SCALARS = tuple(k for k in SCALARS if k != 'bool')


class Union:
    """An inline union: {uint32 size (16, or 0 for null), uint32 tag, an
    8-byte value}. The value is a pointer to the member's struct, string or
    list of strings, or a plain scalar stored in its first bytes ('flag': bit
    0 of the first byte). Tags count members from 0."""

    is_union = True

    def __init__(self, module, name, raw):
        self.module = module
        self.name = name
        self.members = []
        for index, member in enumerate(raw.get('members') or []):
            kind = member.setdefault('kind', 'struct')
            if kind == 'struct' and 'type' not in member:
                raise GeneratorError('%s: a struct member without type' % name)
            if kind not in ('struct', 'string', 'strings', 'flag') + \
                    UNION_SCALARS:
                raise GeneratorError('%s: members are structs or plain '
                                     'scalars, not %s' % (name, kind))
            # A scalar member may have a value set, checked on arrival.
            member['values'] = parse_values(member.get('values'),
                                            '%s.%s' % (name, member.get(
                                                'name', '?')))
            if member.get('tag', index) != index:
                raise GeneratorError('%s: tags count from 0' % name)
            self.members.append(member)
        if not self.members:
            raise GeneratorError('%s: a union without members' % name)
        self.fields = []
        self.record_fields = []
        self.wire_only = False
        self.interface = None


class Method:
    def __init__(self, interface, index, raw):
        self.interface = interface
        self.index = index
        self.name = raw['name']
        self.id = raw['id']
        if not isinstance(self.id, int) or self.id < 0 or self.id >= 1 << 31:
            raise GeneratorError('%s.%s: id %r is not below 2^31' %
                                 (interface.name, self.name, self.id))
        self.sync = bool(raw.get('sync', False))
        # A second operation of the same name taking the records with
        # handles as rvalues; by default it calls the first. The stub calls
        # the second, the proxy implements the first.
        self.rvalue_form = bool(raw.get('rvalue_form', False))
        # Operations may be named apart from their wire structs.
        self.wire_name = raw.get('wire_name', self.name)
        self.params = Record(interface.module,
                             '%s%sParams' % (interface.name, self.wire_name),
                             raw.get('params') or {'size': 8}, interface)
        self.has_reply = 'response' in raw
        self.response = (Record(interface.module, '%s%sResponseParams' %
                                (interface.name, self.wire_name),
                                raw['response'] or {'size': 8}, interface)
                         if self.has_reply else None)
        # A response forwarder that several reply-bearing methods share by
        # name, in place of one forwarder class per method.
        self.forwarder = raw.get('forwarder')
        if self.forwarder and (not self.has_reply or raw.get('sync')):
            raise GeneratorError('%s.%s: a shared forwarder needs an '
                                 'asynchronous reply' %
                                 (interface.name, self.name))
        if self.sync and not self.has_reply:
            raise GeneratorError('%s.%s: a synchronous method needs a reply' %
                                 (interface.name, self.name))
        # The method's fixed identity in traces (and in long-task reports):
        # the file's trace id where the method's traces must carry a known
        # value, else a hash of the method's full name.
        trace_id = raw.get('trace_id')
        if trace_id is not None and (not isinstance(trace_id, int) or
                                     trace_id < 0 or trace_id >= 1 << 32):
            raise GeneratorError('%s.%s: trace id %r is not a 32-bit number' %
                                 (interface.name, self.name, trace_id))
        self.stable_hash = (trace_id if trace_id is not None else
                            fnv1a('%s.%s' % (interface.full_name, self.name)))


def fnv1a(text):
    value = 0x811C9DC5
    for byte in text.encode():
        value = ((value ^ byte) * 0x01000193) & 0xFFFFFFFF
    return value


class Interface:
    def __init__(self, module, name, raw):
        self.module = module
        self.name = name
        self.full_name = raw['full_name']
        self.methods = [Method(self, i, m)
                        for i, m in enumerate(raw.get('methods') or [])]
        ids = [m.id for m in self.methods]
        if len(set(ids)) != len(ids):
            raise GeneratorError('%s: a message id repeats' % name)
        hashes = [m.stable_hash for m in self.methods]
        if len(set(hashes)) != len(hashes):
            raise GeneratorError('%s: a trace id repeats' % name)
        # A method whose wire structs carry another name gets that name as a
        # second operation; it may not be the name of another operation.
        names = [m.name for m in self.methods]
        seconds = [m.wire_name for m in self.methods
                   if m.wire_name != m.name]
        for second in seconds:
            if second in names or seconds.count(second) > 1:
                raise GeneratorError('%s: the name %s is taken twice' %
                                     (name, second))

    @property
    def has_sync(self):
        return any(m.sync for m in self.methods)

    @property
    def has_replies(self):
        return any(m.has_reply for m in self.methods)


class SharedForwarder:
    def __init__(self, name, methods):
        self.name = name
        self.methods = methods
        # The reply every user shares; the first one reads it.
        self.response = methods[0].response


class Module:
    def __init__(self, path, root, loaded=None):
        loaded = {} if loaded is None else loaded
        self.path = os.path.relpath(os.path.abspath(path), root)
        with open(path) as f:
            raw = yaml.safe_load(f) or {}
        self.namespace = raw.get('namespace')
        if not self.namespace:
            raise GeneratorError('%s: no namespace' % self.path)
        self.imports = []
        for name in raw.get('imports') or []:
            if name not in loaded:
                loaded[name] = Module(os.path.join(root, name), root, loaded)
            self.imports.append(loaded[name])
        self.records = [Record(self, n, r)
                        for n, r in (raw.get('records') or {}).items()]
        self.unions = [Union(self, n, u)
                       for n, u in (raw.get('unions') or {}).items()]
        self.interfaces = [Interface(self, n, i)
                           for n, i in (raw.get('interfaces') or {}).items()]
        self.shared_forwarders = self.collect_forwarders()
        fields = [f for r in self.all_records() for f in r.fields]
        self.extra_includes = sorted({
            f.write_filter_header for f in fields
            if f.write_filter_header} | {
                f.codec_header for f in fields if f.codec_header} | {
                r.read_check_header for r in self.all_records()
                if getattr(r, 'read_check_header', None)})
        # Hand-written field types are declared in the codecs' headers.
        self.header_includes = sorted({f.codec_header for f in fields
                                       if f.codec_header} | {
                                           f.key_less_header for f in fields
                                           if f.key_less_header})
        self.header = os.path.splitext(self.path)[0] + '.lumom.h'
        self.guard = ''.join(c if c.isalnum() else '_'
                             for c in self.header.upper()) + '_'

    def collect_forwarders(self):
        """The shared response forwarders, each with the methods that use
        it. Their replies must have one shape made of plain numbers only, so
        that reading a validated reply cannot fail and the forwarder needs
        no method of its own to report a failure under."""
        shared = {}
        for i in self.interfaces:
            for m in i.methods:
                if m.forwarder:
                    shared.setdefault(m.forwarder, []).append(m)
        taken = {r.name for r in self.all_records()} | {
            i.name for i in self.interfaces}
        result = []
        for name, methods in shared.items():
            if name in taken:
                raise GeneratorError('forwarder %s: the name is taken' % name)
            first = methods[0].response
            shape = [(f.kind, f.offset, f.bit) for f in first.fields]
            for m in methods:
                r = m.response
                if ([(f.kind, f.offset, f.bit) for f in r.fields] != shape or
                        r.size != first.size):
                    raise GeneratorError(
                        'forwarder %s: %s.%s replies in another shape' %
                        (name, m.interface.name, m.name))
                for f in r.fields:
                    if f.kind not in SCALARS or f.optional or f.read_values:
                        raise GeneratorError(
                            'forwarder %s: %s.%s field %s is not a plain '
                            'number' % (name, m.interface.name, m.name,
                                        f.name))
                if getattr(r, 'read_check', None):
                    raise GeneratorError(
                        'forwarder %s: %s.%s has a read check' %
                        (name, m.interface.name, m.name))
            result.append(SharedForwarder(name, methods))
        return result

    def all_records(self):
        for u in self.unions:
            yield u
        for r in self.records:
            yield r
        for i in self.interfaces:
            for m in i.methods:
                yield m.params
                if m.response:
                    yield m.response

    def find_record(self, name, seen=None):
        seen = set() if seen is None else seen
        if id(self) in seen:
            return None
        seen.add(id(self))
        for r in self.all_records():
            if r.name == name:
                return r
        for m in self.imports:
            found = m.find_record(name, seen)
            if found:
                return found
        return None
