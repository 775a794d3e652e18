"""The fuzz table of a bindings file: for each record the statements that
give every wire field a value built from fuzz bytes inside the field's
domain (its value set, its optional form, its fixed or largest length),
for each union a function that builds one of its members, and for each
interface the rows the fuzz entry points iterate."""

from lumom_gen.model import SCALARS, value_ranges


def runs(values):
    """A value set as the initializer of lumo::test::FuzzFromRuns."""
    return '{%s}' % ', '.join('{%d, %d}' % (low, high)
                              for low, high in value_ranges(values))


class FuzzEmitter:
    def __init__(self, emitter):
        self.e = emitter

    def exact(self, rec, seen=None):
        """Whether a record's values read back equal to what was written:
        not when a field, directly or through nested records, passes a
        write filter (which may drop what the wire must not carry) or a
        check that normalises the record; the round trip then compares the
        bytes only."""
        seen = set() if seen is None else seen
        if rec.name in seen:
            return True
        seen.add(rec.name)
        if (getattr(rec, 'read_check', None) or '').startswith('Normalize'):
            return False
        nested = []
        if rec.is_union:
            nested = [m['type'] for m in rec.members if m['kind'] == 'struct']
        for f in rec.fields:
            if f.write_filter:
                return False
            for part in (f, f.keys, f.map_values):
                if part is not None and part.type and (
                        part.kind in ('struct', 'union') or
                        part.of in ('struct', 'union', 'list')):
                    nested.append(part.type)
        return all(self.exact(self.e.record(name, rec.name), seen)
                   for name in nested)

    def union_function(self, name, where):
        return self.e.function('FuzzUnion_', name, where)

    # --- unions -----------------------------------------------------------
    def union_member(self, u, m):
        """The expression of a member's value."""
        t = self.e.alternative_type(u, m)
        if m['kind'] == 'flag':
            return 'input.Flag()'
        if m.get('values'):
            return 'lumo::test::FuzzFromRuns<%s>(input, %s)' % (
                t, runs(m['values']))
        return 'lumo::test::FuzzOf<%s>(input, depth + 1)' % t

    def union_lines(self, u):
        lines = ['%s FuzzUnion_%s([[maybe_unused]] lumo::test::FuzzInput& '
                 'input, [[maybe_unused]] int depth) {' % (u.name, u.name),
                 '  switch (input.Pick(%d)) {' % len(u.members)]
        for i, m in enumerate(u.members):
            lines.append('    case %d:' % i)
            lines.append('      return %s(std::in_place_index<%d>, %s);' % (
                u.name, i, self.union_member(u, m)))
        lines += ['  }', '  return %s{};' % u.name, '}']
        return lines

    # --- records ----------------------------------------------------------
    def scalar_value(self, f, values=None):
        t = self.e.plain_type(f)
        values = values if values is not None else (
            f.read_values or f.values)
        if f.read_fallback:
            values = f.read_fallback['values']
        if values:
            return 'lumo::test::FuzzFromRuns<%s>(input, %s)' % (t, runs(values))
        if f.kind == 'bool':
            return 'input.Flag()'
        if f.read_mask is not None:
            return 'static_cast<%s>(lumo::test::FuzzOf<%s>(input, depth + 1) ' \
                '& 0x%Xu)' % (t, t, f.read_mask)
        if f.write_max is not None:
            return 'std::min<%s>(lumo::test::FuzzOf<%s>(input, depth + 1), ' \
                '%d)' % (t, t, f.write_max)
        return 'lumo::test::FuzzOf<%s>(input, depth + 1)' % t

    def optional_lines(self, f, target):
        t = self.e.plain_type(f)
        absent = '%s.reset();' % target
        if f.optional == 'tristate':
            return ['switch (input.Pick(3)) {',
                    '  case 0: %s break;' % absent,
                    '  case 1: %s = false; break;' % target,
                    '  default: %s = true; break;' % target, '}']
        if f.optional == 'bit':
            present = self.scalar_value(f)
        elif f.optional == 'minus_one':
            # -1 stands for absent and below it fails the read.
            present = ('static_cast<%s>(lumo::test::FuzzOf<%s>(input, depth + '
                       '1) & std::numeric_limits<%s>::max())' % (t, t, t))
        else:
            # 'plus_one': the wire holds the value plus one and 0 for
            # absent, so a present value is one below a wire value other
            # than 0.
            if f.values:
                present_values = [v - 1 for v in f.values if v != 0]
                present = 'lumo::test::FuzzFromRuns<%s>(input, %s)' % (
                    t, runs(present_values))
            else:
                present = ('std::min<%s>(lumo::test::FuzzOf<%s>(input, depth '
                           '+ 1), std::numeric_limits<%s>::max() - 1)' % (
                               t, t, t))
        return ['if (input.Flag()) %s = %s; else %s' % (target, present,
                                                        absent)]

    def list_of(self, f, target, element):
        return ['%s.clear();' % target,
                'for (size_t n = lumo::test::FuzzCount(input, depth); n > 0; '
                '--n) %s.push_back(%s);' % (target, element)]

    def fill_lines(self, rec):
        lines = []
        for f in rec.fields:
            lines += self.field_lines(f, 'out->%s' % f.name)
        if getattr(rec, 'read_check', None):
            # The reader checks the record whole: a value it would refuse
            # becomes the support's, or leaves the round trip's domain.
            lines.append('if (!%s(*out)) lumo::test::FuzzMissDomain(out);' %
                         rec.read_check)
        return lines

    def field_lines(self, f, target):
        e = self.e
        k = f.kind
        member = e.member_type(f)
        if k == 'custom' and (f.cpp_type or '').lstrip(':') == \
                'base::DictValue':
            value = 'lumo::test::FuzzDictValue(input, depth + 1)'
            if f.nullable:
                return ['if (input.Flag()) %s = %s; else %s.reset();' % (
                    target, value, target)]
            return ['%s = %s;' % (target, value)]
        if k in ('custom', 'empty'):
            # Other hand-written record types keep their defaults; an
            # empty record is always present.
            return []
        if k == 'inline':
            if f.cpp_type == 'std::vector<uint8_t>':
                value = 'lumo::test::FuzzOf<std::vector<uint8_t>>(input, depth)'
                if f.nullable:
                    return ['if (input.Flag()) %s = %s; else %s.reset();' % (
                        target, value, target)]
                return ['%s = %s;' % (target, value)]
            return []
        if f.optional:
            return self.optional_lines(f, target)
        if k in SCALARS or k == 'enum':
            return ['%s = %s;' % (target, self.scalar_value(f))]
        if k in ('handle', 'receiver', 'remote'):
            if f.shared:
                pipe = 'std::make_shared<lumo::ScopedHandle>(lumo::test::' \
                    'NewFuzzPipeEnd())'
                if f.nullable:
                    return ['if (input.Flag()) %s = %s; else %s = nullptr;' % (
                        target, pipe, target)]
                return ['%s = %s;' % (target, pipe)]
            maker = ('FuzzNullableHandle' if f.nullable else 'FuzzOf')
            return ['%s = lumo::test::%s<%s>(input, depth + 1);' % (
                target, maker, member)]
        if k == 'union':
            value = '%s(input, depth + 1)' % self.union_function(f.type,
                                                                 f.where)
            if f.nullable:
                return ['if (depth < lumo::test::kFuzzMaxDepth && '
                        'input.Flag()) %s = %s; else %s.reset();' % (
                            target, value, target)]
            return ['%s = %s;' % (target, value)]
        if k == 'struct':
            lines = ['%s = lumo::test::FuzzOf<%s>(input, depth + 1);' % (
                target, member)]
            if f.refuse_default:
                # A default value fails the read: absent, or the support's.
                if f.nullable:
                    lines.append('if (%s && lumo::test::FuzzIsDefault(*%s)) '
                                 '%s.reset();' % (target, target, target))
                else:
                    lines.append('if (lumo::test::FuzzIsDefault(%s)) '
                                 'lumo::test::FuzzMissDomain(&%s);' % (
                                     target, target))
            return lines
        if k == 'string' and f.max_length:
            lines = ['%s = lumo::test::FuzzOf<%s>(input, depth + 1);' % (
                target, member)]
            inner = '(*%s)' % target if f.nullable else target
            guard = 'if (%s) ' % target if f.nullable else ''
            lines.append('%sif (%s.size() > %d) %s.resize(%d);' % (
                guard, inner, f.max_length, inner, f.max_length))
            return lines
        if k == 'bytes' and f.fixed:
            value = ('[&] { std::vector<uint8_t> bytes(%d); for (uint8_t& b : '
                     'bytes) b = input.Byte(); return bytes; }()' % f.fixed)
            if f.nullable:
                return ['if (input.Flag()) %s = %s; else %s.reset();' % (
                    target, value, target)]
            return ['%s = %s;' % (target, value)]
        if k == 'array':
            return self.array_lines(f, target)
        if k == 'map':
            for part in (f.keys, f.map_values):
                if part.of == 'enum':
                    # Keys or values from a value set: the map stays
                    # empty.
                    return []
        # Strings, bytes, maps: any value of the member type.
        return ['%s = lumo::test::FuzzOf<%s>(input, depth + 1);' % (target,
                                                                   member)]

    def array_lines(self, f, target):
        e = self.e
        element_type = e.element_type(f)
        inner = '(*%s)' % target if f.nullable else target
        if f.of == 'enum':
            element = 'lumo::test::FuzzFromRuns<%s>(input, %s)' % (
                element_type, runs(f.values))
        elif f.of == 'union':
            element = '%s(input, depth + 1)' % self.union_function(f.type,
                                                                   f.where)
        elif f.of == 'handle':
            maker = ('FuzzNullableHandle' if f.elements_nullable else 'FuzzOf')
            element = 'lumo::test::%s<lumo::ScopedHandle>(input, depth + 1)' % (
                maker)
        else:
            # Any list of the member type, shared blocks too.
            return ['%s = lumo::test::FuzzOf<%s>(input, depth + 1);' % (
                target, e.member_type(f))]
        body = self.list_of(f, inner, element)
        if f.nullable:
            return (['if (depth < lumo::test::kFuzzMaxDepth && input.Flag()) {',
                     '  %s.emplace();' % target] + ['  ' + l for l in body] +
                    ['} else {', '  %s.reset();' % target, '}'])
        if f.shared:
            return (['{', '  %s list;' % e.plain_type(f)] +
                    ['  ' + l for l in self.list_of(f, 'list', element)] +
                    ['  %s = std::move(list);' % target, '}'])
        return body
