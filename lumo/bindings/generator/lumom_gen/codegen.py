"""C++ pieces of one record field: its member type, and the statements that
write, check and read it. The templates arrange them."""

from lumom_gen.model import PLAIN_ELEMENTS, SCALARS, GeneratorError


class Emitter:
    def __init__(self, module):
        self.module = module

    def record(self, name, where):
        found = self.module.find_record(name)
        if not found:
            raise GeneratorError('%s: unknown record %s' % (where, name))
        return found

    def qualified(self, name, where):
        rec = self.record(name, where)
        if rec.module is self.module:
            return name
        return '::%s::%s' % (rec.module.namespace, name)

    def function(self, verb, name, where):
        rec = self.record(name, where)
        fn = '%s%s' % (verb, name)
        if rec.module is self.module:
            return fn
        return '::%s::%s' % (rec.module.namespace, fn)

    # Whether values of the record own handles (and so move, not copy).
    def has_handles(self, rec, seen=None):
        seen = set() if seen is None else seen
        if rec.name in seen:
            return False
        seen.add(rec.name)
        if rec.is_union:
            return any(
                m['kind'] == 'struct' and
                self.has_handles(self.record(m['type'], rec.name), seen)
                for m in rec.members)
        for f in rec.record_fields:
            if f.kind in ('handle', 'receiver', 'remote'):
                return True
            if f.kind == 'array' and f.of == 'handle':
                return True
            if f.type and (f.kind in ('struct', 'union') or
                           f.of in ('struct', 'union')):
                if self.has_handles(self.record(f.type, f.where), seen):
                    return True
        return False

    # C++ types of inline and custom fields that define no equality.
    UNCOMPARABLE_TYPES = ('base::Value', 'base::DictValue', 'base::ListValue')

    def has_uncomparable(self, rec, seen=None):
        """Whether a field, directly or through a nested record, is of a type
        without operator==: the record's defaulted one would be deleted."""
        seen = set() if seen is None else seen
        if rec.name in seen:
            return False
        seen.add(rec.name)
        if rec.is_union:
            return any(
                m['kind'] == 'struct' and
                self.has_uncomparable(self.record(m['type'], rec.name), seen)
                for m in rec.members)
        for f in rec.record_fields:
            for part in (f, f.keys, f.map_values):
                if part is None:
                    continue
                if (part.kind in ('inline', 'custom') and
                        (part.cpp_type or '').lstrip(':') in
                        self.UNCOMPARABLE_TYPES):
                    return True
            if f.type and (f.kind in ('struct', 'union') or
                           f.of in ('struct', 'union')):
                if self.has_uncomparable(self.record(f.type, f.where), seen):
                    return True
        return False

    # --- member types ---------------------------------------------------
    def element_type(self, f):
        if f.of == 'list':
            return 'std::vector<%s>' % self.qualified(f.type, f.where)
        return {
            'string': 'std::string',
            'bytes': 'std::vector<uint8_t>',
            'uint32': 'uint32_t',
            'uint16': 'uint16_t',
            'int32': 'int32_t',
            'int64': 'int64_t',
            'enum': 'int32_t' if f.base == 'int32' else 'uint32_t',
            'handle': 'lumo::ScopedHandle',
        }.get(f.of) or self.qualified(f.type, f.where)

    def plain_type(self, f):
        if f.kind in SCALARS:
            return SCALARS[f.kind][1]
        if f.kind == 'enum':
            return 'int32_t' if f.base == 'int32' else 'uint32_t'
        return {
            'string': 'std::string',
            'bytes': 'std::vector<uint8_t>',
            'empty': 'bool',
            'handle': 'lumo::ScopedHandle',
            'receiver': 'lumo::PendingReceiverHandle',
            'remote': 'lumo::PendingRemoteHandle',
            'inline': f.cpp_type,
            'custom': f.cpp_type,
        }.get(f.kind) or (
            'std::vector<%s>' % self.element_type(f) if f.kind == 'array'
            else 'std::map<%s, %s%s>' % (
                self.element_type(f.keys), self.element_type(f.map_values),
                ', %s' % f.key_less if f.key_less else '')
            if f.kind == 'map'
            else self.qualified(f.type, f.where))  # struct or union

    def member_type(self, f):
        t = self.plain_type(f)
        if f.shared and f.kind != 'handle':
            return 'lumo::SharedValue<%s>' % t
        if f.shared:
            return 'std::shared_ptr<%s>' % t
        if f.optional in ('bit', 'plus_one', 'minus_one'):
            return 'std::optional<%s>' % t
        if f.optional == 'tristate':
            return 'std::optional<bool>'
        if f.nullable and f.kind in ('string', 'bytes', 'struct', 'array',
                                     'map', 'union', 'inline', 'custom'):
            return 'std::optional<%s>' % t
        return t

    def initializer(self, f):
        if f.optional or f.nullable:
            return ''
        if isinstance(f.default, bool):
            return ' = %s' % ('true' if f.default else 'false')
        if f.default is not None:
            return ' = %s' % f.default
        if f.kind in SCALARS or f.kind == 'enum':
            return ' = 0' if f.kind != 'bool' else ' = false'
        if f.kind == 'empty':
            return ' = true'
        return ''

    def reset_in_process(self, f, out):
        """The statement that gives an in-process field its initial value in
        a record being read: the wire carries nothing for it."""
        if f.nullable and f.kind in ('string', 'bytes', 'struct', 'array',
                                     'union'):
            return '%s.reset();' % out
        if isinstance(f.default, bool):
            value = 'true' if f.default else 'false'
        else:
            value = '' if f.default is None else str(f.default)
        return '%s = %s(%s);' % (out, self.member_type(f), value)

    def is_move_only(self, f):
        if f.kind in ('handle', 'receiver', 'remote'):
            return True
        if f.kind == 'array' and f.of == 'handle':
            return True
        if f.type and (f.kind in ('struct', 'union') or
                       f.of in ('struct', 'union')):
            return self.has_handles(self.record(f.type, f.where))
        return False

    def is_record_with_handles(self, f):
        return f.kind in ('struct', 'union') and self.is_move_only(f)

    def param_type(self, f, form=None):
        """The type a params writer or an operation takes the field as:
        records with handles by reference (the writer may take handles out of
        them, or clone them), other move-only values by value. `form` 2 is
        the rvalue operation of a method with two forms."""
        if self.is_record_with_handles(f):
            return '%s%s' % (self.member_type(f), '&&' if form == 2 else '&')
        return self.argument_type(f)

    def pass_to_writer(self, f):
        if self.is_record_with_handles(f):
            return f.name
        return self.forward(f)

    def forward(self, f):
        return 'std::move(%s)' % f.name if self.is_move_only(f) else f.name

    def argument_type(self, f):
        t = self.member_type(f)
        if self.is_move_only(f):
            return t
        if f.kind in SCALARS or f.kind == 'enum' or f.optional:
            return t
        return 'const %s&' % t

    # --- unions -----------------------------------------------------------
    def alternative_type(self, u, m):
        if m['kind'] == 'struct':
            return self.qualified(m['type'], u.name)
        return {'string': 'std::string', 'strings': 'std::vector<std::string>',
                'flag': 'bool'}.get(m['kind']) or SCALARS[m['kind']][1]

    def union_argument(self, u):
        """How a union's writer takes it: by reference when its members
        hold handles that the writer moves or clones."""
        return u.name if self.has_handles(u) else 'const %s' % u.name

    def member_types(self, u):
        return ', '.join(self.alternative_type(u, m) for m in u.members)

    def union_functions(self, u):
        lines = ['bool Validate%s(const void* payload, lumo::ValidationContext* '
                 'context) {' % u.name,
                 '  [[maybe_unused]] const auto* data = '
                 'static_cast<const uint8_t*>(payload);',
                 '  switch (lumo::wire::Load<uint32_t>(data, 4)) {']
        pointed = {'string': '&lumo::ValidateSignedByteArray',
                   'strings': '&lumo::ValidateStringArray'}
        for i, m in enumerate(u.members):
            lines.append('    case %d:' % i)
            if m['kind'] in pointed:
                lines.append('      return lumo::wire::ValidatePointerField('
                             'data, 8, %d, false, lumo::wire::PointerTarget::kFlat, '
                             '%s, context);' % (i + 1, pointed[m['kind']]))
                continue
            if m['kind'] != 'struct':
                if m['values']:
                    v = 'lumo::wire::Load<%s>(data, 8)' % SCALARS[m['kind']][1]
                    lines.append('      return lumo::wire::CheckEnum(%s, '
                                 'context);' % self.in_set(None, v,
                                                           m['values']))
                else:
                    lines.append('      return true;')
                continue
            lines.append('      return lumo::wire::ValidatePointerField(data, 8, '
                         '%d, false, lumo::wire::PointerTarget::kNested, &%s, '
                         'context);' % (
                             i + 1, self.function('Validate', m['type'],
                                                  u.name)))
        lines += ['    default:',
                  '      return lumo::wire::ReportUnknownUnionTag("%s", context);'
                  % u.name, '  }', '}', '',
                  'void Serialize%s(%s& value, lumo::Message* message, '
                  'size_t at) {' % (u.name, self.union_argument(u)),
                  '  lumo::MessageBuffer* buffer = message->payload_buffer();',
                  '  lumo::wire::Store<uint32_t>(buffer, at, 16);',
                  '  lumo::wire::Store<uint32_t>(buffer, at + 4, '
                  'static_cast<uint32_t>(value.index()));',
                  '  switch (value.index()) {']
        for i, m in enumerate(u.members):
            lines.append('    case %d:' % i)
            if m['kind'] == 'struct':
                lines += ['      {'] + ['        ' + l for l in self.write_record(
                    m['type'], u.name, 'std::get<%d>(value)' % i, 'at + 8')] + [
                    '      }']
            elif m['kind'] == 'string':
                lines.append('      lumo::wire::StorePointer(buffer, at + 8, '
                             'lumo::SerializeString(std::get<%d>(value), '
                             'buffer));' % i)
            elif m['kind'] == 'strings':
                lines += [
                    '      {',
                    '        const auto& list = std::get<%d>(value);' % i,
                    '        const size_t array = lumo::wire::AllocateArray('
                    'buffer, 8, list.size());',
                    '        for (size_t k = 0; k < list.size(); ++k) {',
                    '          lumo::wire::StorePointer(buffer, array + 8 + 8 '
                    '* k, lumo::SerializeString(list[k], buffer));',
                    '        }',
                    '        lumo::wire::StorePointer(buffer, at + 8, array);',
                    '      }']
            elif m['kind'] == 'flag':
                lines.append('      lumo::wire::Store<uint64_t>(buffer, at + 8, '
                             'std::get<%d>(value) ? 1 : 0);' % i)
            else:
                # The value's unused bytes stay zero.
                lines.append('      lumo::wire::Store<uint64_t>(buffer, at + 8, 0);')
                lines.append('      lumo::wire::Store<%s>(buffer, at + 8, '
                             'std::get<%d>(value));' % (SCALARS[m['kind']][1], i))
            lines.append('      break;')
        lines += ['  }', '}', '',
                  'bool Read%s(const uint8_t* data, [[maybe_unused]] lumo::Message* message, %s* '
                  'out) {' % (u.name, u.name),
                  '  switch (lumo::wire::Load<uint32_t>(data, 4)) {']
        for i, m in enumerate(u.members):
            lines.append('    case %d:' % i)
            if m['kind'] == 'struct':
                lines.append('      return %s(lumo::wire::Target(data, 8), '
                             'message, &out->emplace<%d>());'
                             % (self.function('Read', m['type'], u.name), i))
            elif m['kind'] == 'string':
                lines.append('      out->emplace<%d>(lumo::ReadStringView('
                             'reinterpret_cast<const lumo::ArrayHeader*>('
                             'lumo::wire::Target(data, 8))));' % i)
                lines.append('      return true;')
            elif m['kind'] == 'strings':
                lines += [
                    '      {',
                    '        const auto* array = reinterpret_cast<const '
                    'lumo::ArrayHeader*>(lumo::wire::Target(data, 8));',
                    '        const lumo::WirePointer* items = lumo::'
                    'ArrayElements<lumo::WirePointer>(array);',
                    '        auto& list = out->emplace<%d>();' % i,
                    '        for (uint32_t k = 0; k < array->num_elements; ++k) '
                    '{',
                    '          list.emplace_back(lumo::ReadStringView('
                    'reinterpret_cast<const lumo::ArrayHeader*>(items[k].'
                    'Get())));',
                    '        }',
                    '        return true;',
                    '      }']
            elif m['kind'] == 'flag':
                lines.append('      out->emplace<%d>(data[8] & 1);' % i)
                lines.append('      return true;')
            else:
                lines.append('      out->emplace<%d>(lumo::wire::Load<%s>(data, '
                             '8));' % (i, SCALARS[m['kind']][1]))
                lines.append('      return true;')
        lines += ['    default:', '      return false;', '  }', '}', '']
        return lines

    # --- enums ------------------------------------------------------------
    def in_set(self, f, expr, values):
        runs = []
        for low, high in _runs(values):
            runs.append('lumo::wire::InRange(%s, %d, %d)' % (expr, low, high))
        return ' || '.join(runs)

    # --- writing ----------------------------------------------------------
    def write(self, f, value):
        """Statements writing `value` (an lvalue expression) into the struct
        at `at` of `buffer`."""
        off = f.offset
        k = f.kind
        if k == 'bool' and f.optional == 'bit':
            return ['if (%s) {' % value,
                    '  lumo::wire::StoreBit(buffer, at + %d, %d, true);' %
                    (f.flag_offset, f.flag_bit),
                    '  lumo::wire::StoreBit(buffer, at + %d, %d, *%s);' %
                    (off, f.bit, value), '}']
        if k == 'bool':
            return ['lumo::wire::StoreBit(buffer, at + %d, %d, %s);' %
                    (off, f.bit, value)]
        if f.optional == 'bit':
            return ['if (%s) {' % value,
                    '  lumo::wire::StoreBit(buffer, at + %d, %d, true);' %
                    (f.flag_offset, f.flag_bit),
                    '  lumo::wire::Store<%s>(buffer, at + %d, *%s);' %
                    (SCALARS[k][1], off, value), '}']
        if f.optional == 'tristate':
            return ['lumo::wire::Store<int32_t>(buffer, at + %d, !%s ? 0 : '
                    '*%s ? 1 : 2);' % (off, value, value)]
        if f.optional == 'plus_one' and f.values:
            # 0 says absent, so a present value must land on one of the
            # other wire values; anything else has no wire form.
            present = [v for v in f.values if v != 0]
            shifted = '*%s + 1' % value
            return ['lumo::wire::Store<%s>(buffer, at + %d, %s ? '
                    'lumo::wire::CheckedEnum(%s, %s) : 0);'
                    % (SCALARS[k][1], off, value, shifted,
                       self.in_set(f, shifted, present))]
        if f.optional == 'plus_one':
            return ['lumo::wire::Store<%s>(buffer, at + %d, %s ? *%s + 1 : 0);'
                    % (SCALARS[k][1], off, value, value)]
        if f.optional == 'minus_one':
            return ['lumo::wire::Store<%s>(buffer, at + %d, %s ? *%s : -1);'
                    % (SCALARS[k][1], off, value, value)]
        if k in SCALARS and f.write_max is not None:
            t = SCALARS[k][1]
            return ['lumo::wire::Store<%s>(buffer, at + %d, std::min<%s>(%s, '
                    '%d));' % (t, off, t, value, f.write_max)]
        if k in SCALARS:
            return ['lumo::wire::Store<%s>(buffer, at + %d, %s);' %
                    (SCALARS[k][1], off, value)]
        if k == 'enum':
            return ['lumo::wire::Store<%s>(buffer, at + %d, %s);' %
                    (self.plain_type(f), off, self.to_wire(f, value))]
        if k == 'handle' and f.shared:
            # The pipe leaves the holder that every copy shares.
            return ['lumo::wire::StoreHandle(%s ? std::move(*%s) : '
                    'lumo::ScopedHandle(), message, at + %d);' % (value, value,
                                                                  off)]
        if k == 'handle':
            return ['lumo::wire::StoreHandle(std::move(%s), message, at + %d);'
                    % (value, off)]
        if k == 'receiver':
            return ['lumo::wire::StoreHandle(%s.PassPipe(), message, at + %d);'
                    % (value, off)]
        if k == 'remote' and f.write_filter:
            # The filter hands over the remote to send (a clone, say).
            return ['lumo::wire::SerializePendingRemote(%s(%s), message, at + %d);'
                    % (f.write_filter, value, off)]
        if k == 'remote':
            return ['lumo::wire::SerializePendingRemote(std::move(%s), message, at + %d);'
                    % (value, off)]
        if k == 'inline':
            fn = 'Serialize%s' % f.codec
            if f.nullable:
                return ['if (%s) %s(*%s, message, at + %d);' % (value, fn, value,
                                                               off)]
            return ['%s(%s, message, at + %d);' % (fn, value, off)]
        if k == 'union':
            fn = self.function('Serialize', f.type, f.where)
            if f.nullable:
                return ['if (%s) %s(*%s, message, at + %d);' % (value, fn, value,
                                                               off)]
            return ['%s(%s, message, at + %d);' % (fn, value, off)]
        if k == 'struct':
            return ['{'] + ['  ' + l for l in self.write_record(
                f.type, f.where, value, 'at + %d' % off,
                optional=f.nullable)] + ['}']
        # Pointers.
        optional = f.nullable and k != 'empty'
        source = '*%s' % value if optional else value
        if f.shared:
            source = '%s.get()' % source
        target = self.write_target(f, source)
        lines = ['lumo::wire::StorePointer(buffer, at + %d, %s);' %
                 (off, target)]
        if optional:
            lines = ['if (%s) {' % value] + ['  ' + l for l in lines] + ['}']
        return lines

    def write_record(self, name, where, value, field, optional=False):
        """Statements writing the record `value` through a fresh fragment
        and pointing the pointer field at buffer offset `field` to it; an
        absent optional leaves the fragment empty and the field 0."""
        rec = self.record(name, where)
        fn = 'Serialize' if rec.module is self.module else (
            '::%s::Serialize' % rec.module.namespace)
        write = '%s(%s, field_fragment);' % (
            fn, '*%s' % value if optional else value)
        return ['lumo::MessageFragment<%s> field_fragment(message);' %
                self.qualified(name, where),
                ('if (%s) %s' % (value, write)) if optional else write,
                'field_fragment.StorePointerAt(%s);' % field]

    def to_wire(self, f, value):
        if not f.remap:
            return 'lumo::wire::CheckedEnum(%s, %s)' % (
                value, self.in_set(f, value, f.values))
        return 'ToWire_%s_%s(%s)' % (f.record.name, f.name, value)

    def write_target(self, f, source):
        k = f.kind
        if k == 'string':
            # A filter gives the text that travels (the empty text for a
            # value the wire cannot carry, say).
            text = ('%s(%s)' % (f.write_filter, source) if f.write_filter
                    else source)
            if f.max_length:
                # Longer texts travel as the empty text; the length is
                # judged first, so that a filter never sees them.
                return ('lumo::SerializeString(%s.size() > %d ? std::string_view() '
                        ': std::string_view(%s), buffer)' % (source, f.max_length,
                                                             text))
            return 'lumo::SerializeString(%s, buffer)' % text
        if k == 'bytes':
            if f.fixed:
                return 'lumo::wire::SerializeFixedBytes(%s, %d, buffer)' % (
                    source, f.fixed)
            if f.write_filter:
                source = '%s(%s)' % (f.write_filter, source)
            return 'lumo::wire::SerializeBytes(%s, buffer)' % source
        if k == 'empty':
            return 'lumo::wire::SerializeEmpty(buffer)'
        if k == 'custom':
            return 'Serialize%s(%s, message)' % (f.codec, source)
        if k == 'array':
            return 'SerializeList_%s_%s(%s, message)' % (
                f.record.name, f.name, source)
        if k == 'map':
            return 'SerializeMap_%s_%s(%s, message)' % (
                f.record.name, f.name, source)
        raise AssertionError(k)

    def list_writer(self, f):
        """A function writing the list field's elements."""
        e = self.element_type(f)
        move = self.is_move_only(f)
        arg = '%s&' % ('std::vector<%s>' % e) if move else \
            'const std::vector<%s>&' % e
        name = 'SerializeList_%s_%s' % (f.record.name, f.name)
        lines = ['size_t %s(%s list, lumo::Message* message) {' % (name, arg),
                 '  lumo::MessageBuffer* buffer = message->payload_buffer();']
        if f.of == 'union':
            lines += ['  const size_t array = lumo::wire::AllocateArray('
                      'buffer, 16, list.size());',
                      '  for (size_t i = 0; i < list.size(); ++i) {',
                      '    %s(list[i], message, array + 8 + 16 * i);' %
                      self.function('Serialize', f.type, f.where),
                      '  }', '  return array;', '}']
            return lines
        if f.of in PLAIN_ELEMENTS:
            # Plain numbers (16-bit units of a UTF-16 text, say), copied
            # without conversion.
            t, size, _ = PLAIN_ELEMENTS[f.of]
            lines += ['  const size_t array = lumo::wire::AllocateArray('
                      'buffer, %d, list.size());' % size,
                      '  for (size_t i = 0; i < list.size(); ++i) {',
                      '    lumo::wire::Store<%s>(buffer, array + 8 + %d * '
                      'i, list[i]);' % (t, size),
                      '  }', '  return array;', '}']
            return lines
        if f.of in ('uint32', 'enum', 'handle'):
            lines.append('  const size_t array = lumo::wire::AllocateArray('
                         'buffer, 4, list.size());')
            lines.append('  for (size_t i = 0; i < list.size(); ++i) {')
            if f.of == 'handle':
                lines.append('    lumo::wire::StoreHandle(std::move(list[i]), '
                             'message, array + 8 + 4 * i);')
            else:
                v = 'list[i]'
                if f.of == 'enum':
                    v = self.element_to_wire(f, v)
                lines.append('    lumo::wire::Store<uint32_t>(buffer, array + 8 '
                             '+ 4 * i, static_cast<uint32_t>(%s));' % v)
            lines.append('  }')
        else:
            lines.append('  const size_t array = lumo::wire::AllocateArray('
                         'buffer, 8, list.size());')
            lines.append('  for (size_t i = 0; i < list.size(); ++i) {')
            if f.of == 'string':
                t = 'lumo::SerializeString(list[i], buffer)'
            elif f.of == 'bytes':
                t = 'lumo::wire::SerializeBytes(list[i], buffer)'
            elif f.of == 'list':
                t = 'SerializeList_%s_%s(list[i], message)' % (
                    f.record.name, f.inner.name)
            else:
                t = None
            if t:
                lines.append('    const size_t element = %s;' % t)
                lines.append('    lumo::wire::StorePointer(buffer, array + 8 '
                             '+ 8 * i, element);')
            else:
                lines += ['    ' + l for l in self.write_record(
                    f.type, f.where, 'list[i]', 'array + 8 + 8 * i')]
            lines.append('  }')
        lines += ['  return array;', '}']
        return lines

    def element_to_wire(self, f, v):
        if f.remap:
            return 'ToWire_%s_%s(%s)' % (f.record.name, f.name, v)
        return 'lumo::wire::CheckedEnum(%s, %s)' % (
            v, self.in_set(f, v, f.values))

    def remap_functions(self, f):
        if not f.remap:
            return []
        t = 'int32_t' if f.base == 'int32' else 'uint32_t'
        wire_values = sorted(f.remap.get(v, v) for v in f.values)
        back = {f.remap.get(v, v): v for v in f.values}
        lines = ['%s ToWire_%s_%s(%s value) {' % (t, f.record.name, f.name, t),
                 '  switch (value) {']
        for v in f.values:
            lines.append('    case %d: return %d;' % (v, f.remap.get(v, v)))
        lines += ['    default: break;', '  }',
                  '  LOG(FATAL) << "value " << value << " has no wire form";',
                  '}',
                  '%s FromWire_%s_%s(%s value) {' % (t, f.record.name, f.name,
                                                     t),
                  '  switch (value) {']
        for w in wire_values:
            lines.append('    case %d: return %d;' % (w, back[w]))
        lines += ['    default: return value;', '  }', '}']
        return lines

    # --- validation -------------------------------------------------------
    def shared_params_validator(self, rec):
        """The shared validator that checks a method's 16-byte params or
        reply struct exactly as its own would, or None."""
        if not rec.interface or rec.size != 16 or not rec.fields:
            return None
        if all(not self.validate(f) for f in rec.fields):
            return 'lumo::ValidateParamsWithoutPointers16'
        if (len(rec.fields) == 1 and rec.fields[0].kind in ('handle',
                                                            'receiver')
                and not rec.fields[0].nullable and rec.fields[0].offset == 8):
            return 'lumo::ValidateParamsWithOneHandle16'
        return None

    def validate(self, f):
        off = f.offset
        k = f.kind
        if k == 'enum':
            values = sorted(f.remap.get(v, v) for v in f.values)
            v = 'lumo::wire::Load<%s>(data, %d)' % (self.plain_type(f), off)
            return ['if (!lumo::wire::CheckEnum(%s, context)) return false;' %
                    self.in_set(f, v, values)]
        if k == 'union':
            return ['if (!lumo::wire::ValidateInlineUnionField(data, %d, %d, %s, '
                    '&%s, context)) return false;' % (
                        off, f.ordinal, 'true' if f.nullable else 'false',
                        self.function('Validate', f.type, f.where))]
        if k == 'inline':
            return ['if (!lumo::wire::ValidateInlineUnionField(data, %d, %d, %s, '
                    '&Validate%s, context)) return false;' % (
                        off, f.ordinal, 'true' if f.nullable else 'false',
                        f.codec)]
        if k in ('handle', 'receiver', 'remote'):
            return ['if (!lumo::wire::ValidateHandleField(lumo::wire::Load<'
                    'uint32_t>(data, %d), %d, %s, context)) return false;' %
                    (off, f.ordinal, 'true' if f.nullable else 'false')]
        if not f.is_pointer:
            if f.values and f.kind in SCALARS:
                v = 'lumo::wire::Load<%s>(data, %d)' % (SCALARS[k][1], off)
                return ['if (!lumo::wire::CheckEnum(%s, context)) return '
                        'false;' % self.in_set(f, v, f.values)]
            return []
        return ['if (!lumo::wire::ValidatePointerField(data, %d, %d, %s, %s, '
                '%s, context)) return false;' % (
                    off, f.ordinal, 'true' if f.nullable else 'false',
                    self.pointer_target(f), self.target_validator(f))]

    def pointer_target(self, f):
        # Structs (an empty or custom-coded one too) are a level deeper;
        # strings, byte arrays, lists and maps are not.
        flat = (f.kind in ('string', 'bytes', 'map', 'array') or
                (f.kind == 'custom' and f.codec_array))
        return 'lumo::wire::PointerTarget::k%s' % ('Flat' if flat else 'Nested')

    def target_validator(self, f):
        k = f.kind
        if k == 'string':
            return '&lumo::ValidateSignedByteArray'
        if k == 'bytes':
            if f.fixed:
                return '&lumo::wire::ValidateFixedBytes<%d>' % f.fixed
            return '&lumo::ValidateByteArray'
        if k == 'empty':
            return '&lumo::wire::ValidateEmpty'
        if k == 'custom':
            return '&Validate%s' % f.codec
        if k == 'struct':
            return '&%s' % self.function('Validate', f.type, f.where)
        if k == 'map':
            return '&ValidateMap_%s_%s' % (f.record.name, f.name)
        return '&ValidateList_%s_%s' % (f.record.name, f.name)

    def list_validator(self, f):
        name = 'ValidateList_%s_%s' % (f.record.name, f.name)
        lines = ['[[nodiscard]] bool %s(const void* list, lumo::ValidationContext* context) {'
                 % name]
        if f.of == 'union':
            return lines + [
                '  return lumo::wire::ValidateUnionList(list, false, &%s, '
                'context);' % self.function('Validate', f.type, f.where), '}']
        if f.of in PLAIN_ELEMENTS:
            return lines + [
                '  return lumo::ValidateArrayHeaderAndClaimMemory(list, '
                '%s, 0, context);' % PLAIN_ELEMENTS[f.of][2], '}']
        if f.of in ('uint32', 'enum', 'handle'):
            lines.append('  if (!lumo::ValidateArrayHeaderAndClaimMemory(list, '
                         'lumo::kUint32Elements, 0, context)) return false;')
            lines.append('  const auto* array = static_cast<const '
                         'lumo::ArrayHeader*>(list);')
            lines.append('  [[maybe_unused]] const uint32_t* items = lumo::'
                         'ArrayElements<uint32_t>(array);')
            lines.append('  for (uint32_t i = 0; i < array->num_elements; ++i) {')
            if f.of == 'handle':
                lines.append('    if (!lumo::wire::ValidateHandleField(items[i], '
                             '0, %s, context)) return false;' %
                             ('true' if f.elements_nullable else 'false'))
            elif f.values:
                values = sorted(f.remap.get(v, v) for v in f.values)
                # The elements are the enum's own 32-bit type: a signed
                # one holds its negative values (-1 for unknown, say).
                cast = 'static_cast<%s>(items[i])' % self.element_type(f)
                lines.append('    if (!lumo::wire::CheckEnum(%s, context)) '
                             'return false;' % self.in_set(f, cast, values))
            lines.append('  }')
        else:
            if f.of == 'string':
                element = '&lumo::ValidateSignedByteArray'
            elif f.of == 'bytes':
                element = '&lumo::ValidateByteArray'
            elif f.of == 'list':
                element = '&ValidateList_%s_%s' % (f.record.name, f.inner.name)
            else:
                element = '&%s' % self.function('Validate', f.type, f.where)
            target = 'Nested' if f.of not in ('string', 'bytes', 'list') else 'Flat'
            lines.append('  return lumo::wire::ValidatePointerList(list, %s, '
                         'lumo::wire::PointerTarget::k%s, %s, context);' % (
                             'true' if f.elements_nullable else 'false',
                             target, element))
            lines.append('}')
            return lines
        lines += ['  return true;', '}']
        return lines

    # --- reading ----------------------------------------------------------
    def read(self, f, out):
        """Statements reading the field into `out` (an lvalue)."""
        off = f.offset
        k = f.kind
        if k == 'bool' and f.optional == 'bit':
            return ['if (lumo::wire::LoadBit(data, %d, %d)) %s = '
                    'lumo::wire::LoadBit(data, %d, %d); else %s.reset();' % (
                        f.flag_offset, f.flag_bit, out, off, f.bit, out)]
        if k == 'bool':
            return ['%s = lumo::wire::LoadBit(data, %d, %d);' % (out, off, f.bit)]
        if f.optional == 'bit':
            return ['if (lumo::wire::LoadBit(data, %d, %d)) %s = '
                    'lumo::wire::Load<%s>(data, %d); else %s.reset();' % (
                        f.flag_offset, f.flag_bit, out, SCALARS[k][1], off, out)]
        if f.optional == 'tristate':
            return ['%s = lumo::wire::ReadTriState(lumo::wire::Load<int32_t>('
                    'data, %d));' % (out, off)]
        if f.optional == 'minus_one':
            return ['{',
                    '  const auto raw = lumo::wire::Load<%s>(data, %d);' % (
                        SCALARS[k][1], off),
                    '  if (raw < -1) return false;',
                    '  if (raw == -1) %s.reset(); else %s = raw;' % (out, out),
                    '}']
        if f.optional == 'plus_one':
            return ['if (const auto raw = lumo::wire::Load<%s>(data, %d)) '
                    '%s = raw - 1; else %s.reset();' % (SCALARS[k][1], off, out,
                                                        out)]
        if k in SCALARS and f.read_values:
            return ['%s = lumo::wire::Load<%s>(data, %d);' % (
                        out, SCALARS[k][1], off),
                    'if (!(%s)) return false;' % self.in_set(
                        f, out, f.read_values)]
        if k in SCALARS and f.read_mask is not None:
            return ['%s = lumo::wire::Load<%s>(data, %d) & 0x%Xu;' %
                    (out, SCALARS[k][1], off, f.read_mask)]
        if k in SCALARS and f.read_fallback:
            v = 'lumo::wire::Load<%s>(data, %d)' % (SCALARS[k][1], off)
            return ['%s = %s;' % (out, v),
                    'if (!(%s)) %s = %d;' % (
                        self.in_set(f, out, f.read_fallback['values']), out,
                        f.read_fallback['value'])]
        if k in SCALARS:
            return ['%s = lumo::wire::Load<%s>(data, %d);' %
                    (out, SCALARS[k][1], off)]
        if k == 'enum':
            v = 'lumo::wire::Load<%s>(data, %d)' % (self.plain_type(f), off)
            if f.remap:
                v = 'FromWire_%s_%s(%s)' % (f.record.name, f.name, v)
            return ['%s = %s;' % (out, v)]
        if k == 'handle' and f.shared:
            # A new holder for the pipe read; none without one.
            return ['{', '  lumo::ScopedHandle pipe;',
                    '  lumo::ReadHandleField(lumo::wire::Load<uint32_t>(data, '
                    '%d), message, &pipe);' % off,
                    '  %s = pipe.is_valid() ? std::make_shared<'
                    'lumo::ScopedHandle>(std::move(pipe)) : nullptr;' % out,
                    '}']
        if k == 'handle':
            return ['lumo::ReadHandleField(lumo::wire::Load<uint32_t>(data, %d),'
                    ' message, &%s);' % (off, out)]
        if k == 'receiver':
            return ['lumo::DeserializeInterfaceEndpoint(lumo::wire::Load<'
                    'uint32_t>(data, %d), message, &%s);' % (off, out)]
        if k == 'remote':
            return ['%s = lumo::wire::LoadRemote(data, %d, message);' %
                    (out, off)]
        if k == 'empty':
            return ['%s = true;' % out]
        if k in ('union', 'inline'):
            fn = ('Read%s' % f.codec if k == 'inline' else
                  self.function('Read', f.type, f.where))
            if f.nullable:
                return ['if (lumo::wire::Load<uint32_t>(data, %d)) {' % off,
                        '  if (!%s(data + %d, message, &%s.emplace())) return '
                        'false;' % (fn, off, out),
                        '} else {', '  %s.reset();' % out, '}']
            return ['if (!%s(data + %d, message, &%s)) return false;' % (
                fn, off, out)]
        target = 'lumo::wire::Target(data, %d)' % off
        if f.nullable:
            lines = ['if (const uint8_t* target = %s) {' % target]
            inner = self.read_target(f, 'target', '%s.emplace()' % out)
            lines += ['  ' + l for l in inner]
            lines += ['} else {', '  %s.reset();' % out, '}']
            return lines
        return ['{', '  const uint8_t* target = %s;' % target] + [
            '  ' + l for l in self.read_target(f, 'target', out)] + ['}']

    def read_target(self, f, target, out):
        k = f.kind
        if k == 'string' and f.max_length:
            return ['if (reinterpret_cast<const lumo::ArrayHeader*>(%s)->'
                    'num_elements > %d) return false;' % (target, f.max_length),
                    '%s = std::string(lumo::ReadStringView(reinterpret_cast<'
                    'const lumo::ArrayHeader*>(%s)));' % (out, target)]
        if k == 'string':
            return ['%s = std::string(lumo::ReadStringView(reinterpret_cast<'
                    'const lumo::ArrayHeader*>(%s)));' % (out, target)]
        if k == 'bytes':
            return ['%s = lumo::wire::ReadBytes(%s);' % (out, target)]
        if k == 'custom':
            return ['if (!Read%s(%s, message, &(%s))) return false;' % (
                f.codec, target, out)]
        if k == 'struct':
            read = '%s(%s, message, &(%s))' % (
                self.function('Read', f.type, f.where), target, out)
            if f.read_failure_report:
                # The carrying record says which of its fields failed.
                lines = ['if (!%s) {' % read,
                         '  %s("%s");' % (f.read_failure_report, f.name),
                         '  return false;', '}']
            else:
                lines = ['if (!%s) return false;' % read]
            if f.refuse_default:
                lines.append('if (%s == %s{}) return false;' % (
                    out.replace('.emplace()', '.value()'),
                    self.qualified(f.type, f.where)))
            return lines
        verb = 'Map' if k == 'map' else 'List'
        if f.shared:
            # The list is read whole, then becomes the shared block.
            return ['%s list;' % self.plain_type(f),
                    'if (!ReadList_%s_%s(%s, message, &list)) return false;' % (
                        f.record.name, f.name, target),
                    '%s = std::move(list);' % out]
        return ['if (!Read%s_%s_%s(%s, message, &(%s))) return false;' % (
            verb, f.record.name, f.name, target, out)]

    def list_reader(self, f):
        e = self.element_type(f)
        name = 'ReadList_%s_%s' % (f.record.name, f.name)
        lines = ['[[nodiscard]] bool %s(const uint8_t* list, [[maybe_unused]] lumo::Message* '
                 'message, std::vector<%s>* out) {' % (name, e),
                 '  const auto* array = reinterpret_cast<const '
                 'lumo::ArrayHeader*>(list);',
                 '  out->clear();',
                 '  out->resize(array->num_elements);']
        if f.of == 'union':
            lines += ['  const uint8_t* items = lumo::ArrayElements<uint8_t>('
                      'array);',
                      '  for (uint32_t i = 0; i < array->num_elements; ++i) {',
                      '    if (!%s(items + 16 * size_t{i}, message, &(*out)[i])) '
                      'return false;' % self.function('Read', f.type, f.where),
                      '  }', '  return true;', '}']
            return lines
        if f.of in PLAIN_ELEMENTS:
            t = PLAIN_ELEMENTS[f.of][0]
            return lines + [
                '  const %s* items = lumo::ArrayElements<%s>(array);' % (t, t),
                '  for (uint32_t i = 0; i < array->num_elements; ++i) '
                '(*out)[i] = items[i];', '  return true;', '}']
        if f.of in ('uint32', 'enum', 'handle'):
            lines.append('  const uint32_t* items = lumo::ArrayElements<'
                         'uint32_t>(array);')
            lines.append('  for (uint32_t i = 0; i < array->num_elements; ++i) {')
            if f.of == 'handle':
                lines.append('    lumo::ReadHandleField(items[i], message, '
                             '&(*out)[i]);')
            else:
                v = 'items[i]'
                if f.remap:
                    v = 'FromWire_%s_%s(static_cast<%s>(%s))' % (
                        f.record.name, f.name, e, v)
                lines.append('    (*out)[i] = static_cast<%s>(%s);' % (e, v))
            lines.append('  }')
        else:
            lines.append('  const lumo::WirePointer* items = lumo::ArrayElements'
                         '<lumo::WirePointer>(array);')
            lines.append('  for (uint32_t i = 0; i < array->num_elements; ++i) {')
            lines.append('    const uint8_t* element = items[i].Get();')
            lines.append('    if (!element) continue;')
            if f.of == 'string':
                lines.append('    (*out)[i] = std::string(lumo::ReadStringView('
                             'reinterpret_cast<const lumo::ArrayHeader*>('
                             'element)));')
            elif f.of == 'bytes':
                lines.append('    (*out)[i] = lumo::wire::ReadBytes(element);')
            elif f.of == 'list':
                lines.append('    if (!ReadList_%s_%s(element, message, '
                             '&(*out)[i])) return false;' % (
                                 f.record.name, f.inner.name))
            else:
                lines.append('    if (!%s(element, message, &(*out)[i])) return '
                             'false;' % self.function('Read', f.type, f.where))
            lines.append('  }')
        lines += ['  return true;', '}']
        return lines


    # --- maps -------------------------------------------------------------
    def map_functions(self, f, wire_only):
        """The keys and values lists' functions and the map's own: the
        writer splits the map into the two lists in key order; the reader
        keeps the first value of a repeated key."""
        keys, values = f.keys, f.map_values
        for part in (keys, values):
            if part.of == 'struct' and self.has_handles(
                    self.record(part.type, part.where)):
                raise GeneratorError('%s: maps carry no handles' % part.where)
        lines = []
        for part in (keys, values):
            if part.inner:
                lines += self.list_validator(part.inner)
                if not wire_only:
                    lines += (self.list_writer(part.inner) +
                              self.list_reader(part.inner))
        lines += self.list_validator(keys) + self.list_validator(values)
        rec, name = f.record.name, f.name
        lines += [
            '[[nodiscard]] bool ValidateMap_%s_%s(const void* map, lumo::ValidationContext* '
            'context) {' % (rec, name),
            '  return lumo::wire::ValidateMap(map, &ValidateList_%s_%s, '
            '&ValidateList_%s_%s, context);' % (rec, keys.name, rec,
                                                values.name),
            '}']
        if wire_only:
            return lines
        k, v = self.element_type(keys), self.element_type(values)
        lines += self.list_writer(keys) + self.list_writer(values)
        lines += self.list_reader(keys) + self.list_reader(values)
        less = ', %s' % f.key_less if f.key_less else ''
        lines += [
            'size_t SerializeMap_%s_%s(const std::map<%s, %s%s>& map, '
            'lumo::Message* message) {' % (rec, name, k, v, less),
            '  std::vector<%s> keys;' % k,
            '  std::vector<%s> values;' % v,
            '  keys.reserve(map.size());',
            '  values.reserve(map.size());',
            '  for (const auto& [key, value] : map) {',
            '    keys.push_back(key);',
            '    values.push_back(value);',
            '  }',
            '  const size_t at = lumo::wire::AllocateStruct('
            'message->payload_buffer(), 24);',
            '  const size_t key_list = SerializeList_%s_%s(keys, message);' % (
                rec, keys.name),
            '  lumo::wire::StorePointer(message->payload_buffer(), at + 8, '
            'key_list);',
            '  const size_t value_list = SerializeList_%s_%s(values, message);'
            % (rec, values.name),
            '  lumo::wire::StorePointer(message->payload_buffer(), at + 16, '
            'value_list);',
            '  return at;',
            '}',
            '[[nodiscard]] bool ReadMap_%s_%s(const uint8_t* map, lumo::Message* message, '
            'std::map<%s, %s%s>* out) {' % (rec, name, k, v, less),
            '  std::vector<%s> keys;' % k,
            '  std::vector<%s> values;' % v,
            '  if (!ReadList_%s_%s(lumo::wire::Target(map, 8), message, &keys) ||'
            % (rec, keys.name),
            '      !ReadList_%s_%s(lumo::wire::Target(map, 16), message, '
            '&values)) {' % (rec, values.name),
            '    return false;',
            '  }',
            '  out->clear();',
            '  for (size_t i = 0; i < keys.size(); ++i) {',
            '    out->try_emplace(std::move(keys[i]), std::move(values[i]));',
            '  }',
            '  return true;',
            '}']
        return lines


def _runs(values):
    runs = []
    for v in values:
        if runs and runs[-1][1] == v - 1:
            runs[-1][1] = v
        else:
            runs.append([v, v])
    return runs
