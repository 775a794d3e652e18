#!/usr/bin/python3
"""The generator's packing, its layout checks and its determinism."""

import os
import subprocess
import sys
import tempfile
import textwrap
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

from lumom_gen.model import GeneratorError, Module, parse_values  # noqa: E402,E501


SCRATCH = tempfile.TemporaryDirectory()


def scratch_dir():
    return tempfile.mkdtemp(dir=SCRATCH.name)


def read(path):
    with open(path) as f:
        return f.read()


def module_from(text):
    directory = scratch_dir()
    path = os.path.join(directory, 'fixture.yaml')
    with open(path, 'w') as f:
        f.write(textwrap.dedent(text))
    return path, directory


def module_with_checked_record(field, rest):
    """Like module_from, for a module whose records begin with Checked: one
    wire `field` at 8 under the read check IsGood of fixture/checks.h.
    `rest` is the text after it, its further records indented under
    `records:` and its other sections not indented."""
    head = textwrap.dedent('''\
        namespace: fixture
        records:
          Checked:
            size: 16
            read_check: IsGood
            read_check_header: fixture/checks.h
            fields:
              - %s
        ''') % field
    return module_from(head + textwrap.dedent(rest))


def record(fields, size):
    lines = ['namespace: fixture', 'records:', '  Fixture:',
             '    size: %d' % size, '    fields:']
    for f in fields:
        lines.append('      - {%s}' % ', '.join('%s: %s' % kv
                                                for kv in f.items()))
    return '\n'.join(lines) + '\n'


class PackingTest(unittest.TestCase):
    def assert_refused(self, text, message):
        """The module of `text` is refused with `message`."""
        path, root = module_from(text)
        with self.assertRaises(GeneratorError) as raised:
            Module(path, root)
        self.assertEqual(str(raised.exception), message)

    def test_layouts(self):
        # Each row: fields in declaration order with the offsets (and bits)
        # the wire rule gives them, and the struct's size.
        cases = [
            ('one pointer', [dict(name='s', kind='string', offset=8)], 16),
            ('a small field fills the gap', [
                dict(name='a', kind='int32', offset=8),
                dict(name='p', kind='string', offset=16),
                dict(name='b', kind='uint16', offset=12)], 24),
            ('bools share a byte', [
                dict(name='a', kind='bool', offset=8, bit=0),
                dict(name='b', kind='bool', offset=8, bit=1),
                dict(name='c', kind='int32', offset=12),
                dict(name='d', kind='bool', offset=8, bit=2)], 16),
            ('a ninth bool takes the next byte', [
                dict(name='b%d' % i, kind='bool', offset=8 + i // 8,
                     bit=i % 8) for i in range(9)], 16),
            ('a presence bit before its value', [
                dict(name='p', kind='string', offset=8),
                dict(name='v', kind='int32', optional='bit', offset=20,
                     flag_offset=16, flag_bit=0)], 24),
            ('an optional bool takes two bits', [
                dict(name='a', kind='bool', offset=8, bit=0),
                dict(name='o', kind='bool', optional='bit', offset=8, bit=2,
                     flag_offset=8, flag_bit=1),
                dict(name='c', kind='int32', offset=12),
                dict(name='d', kind='bool', offset=8, bit=3)], 16),
            ('a remote the wire puts later than packing', [
                dict(name='p', kind='string', offset=8),
                dict(name='m', kind='int32', offset=16),
                dict(name='r', kind='remote', offset=24,
                     explicit_offset='true'),
                dict(name='s', kind='uint16', offset=20)], 32),
            ('a field packs before an explicit one at the start', [
                dict(name='r', kind='int32', offset=12,
                     explicit_offset='true'),
                dict(name='a', kind='int32', offset=8)], 16),
            ('handles are 4 bytes, remotes 8 at 4', [
                dict(name='h', kind='handle', offset=8),
                dict(name='r', kind='remote', offset=12),
                dict(name='x', kind='receiver', offset=20)], 24),
            ('an inline union is 16 bytes at 8', [
                dict(name='a', kind='int32', offset=8),
                dict(name='u', kind='union', type='U', offset=16),
                dict(name='b', kind='int32', offset=12)], 32),
            ('a hand-written inline union is 16 bytes at 8', [
                dict(name='a', kind='int32', offset=8),
                dict(name='u', kind='inline', cpp_type='Bytes', codec='B',
                     offset=16),
                dict(name='b', kind='int32', offset=12)], 32),
            ('a map is one pointer', [
                dict(name='a', kind='int32', offset=8),
                dict(name='m', kind='map', key=dict(of='string'),
                     value=dict(of='struct', type='Fixture'), offset=16),
                dict(name='b', kind='int32', offset=12)], 24),
        ]
        for name, fields, size in cases:
            with self.subTest(name):
                path, root = module_from(record(fields, size))
                Module(path, root)

    def test_bad_maps_and_lists(self):
        def map_field(**parts):
            return [dict(name='m', kind='map', offset=8, **parts)]
        cases = [
            (map_field(key=dict(of='double'), value=dict(of='string')),
             'Fixture.m keys: unknown element kind double'),
            (map_field(key=dict(of='string')),
             'Fixture.m values: unknown element kind None'),
            (map_field(key=dict(of='string'), value=dict(of='handle')),
             'Fixture.m values: maps carry no handles'),
            (map_field(key=dict(of='enum'), value=dict(of='string')),
             'Fixture.m keys: enum elements without values'),
            (map_field(key=dict(of='union', type='U'),
                       value=dict(of='string')),
             'Fixture.m keys: maps of unions are not supported'),
            ([dict(name='l', kind='array', of='union', offset=8)],
             'Fixture.l: union list without type'),
            ([dict(name='l', kind='array', of='union', type='U',
                   elements_nullable=True, offset=8)],
             'Fixture.l: union lists hold no nulls'),
            ([dict(name='on', kind='bool', offset=8, bit=0)],
             'Fixture.True: a field name must be text, not True'),
            (map_field(key=dict(of='string', nullable=True),
                       value=dict(of='string')),
             'Fixture.m: map keys cannot be null'),
        ]
        for fields, message in cases:
            with self.subTest(message):
                self.assert_refused(record(fields, 16), message)

    def test_bad_field_options(self):
        shared = ('only handles, and bytes and lists that are never null, '
                  'are shared')
        cases = [
            ([dict(name='u', kind='inline', cpp_type='Bytes', offset=8)],
             'Fixture.u: an inline field needs cpp_type and codec'),
            ([dict(name='p', kind='struct', type='Fixture', default=1,
                   offset=8)],
             'Fixture.p: only scalars and strings take a default'),
            ([dict(name='a', kind='int32', write_filter='F', offset=8)],
             'Fixture.a: write filters apply to bytes, strings and remotes'),
            ([dict(name='s', kind='string', shared='true', offset=8)],
             'Fixture.s: ' + shared),
            ([dict(name='r', kind='remote', interface='fixture.I',
                   shared='true', offset=8)],
             'Fixture.r: ' + shared),
            ([dict(name='b', kind='bytes', nullable='true', shared='true',
                   offset=8)],
             'Fixture.b: ' + shared),
        ]
        for fields, message in cases:
            with self.subTest(message):
                self.assert_refused(record(fields, 16), message)

    def test_union_members_are_structs_or_plain_scalars(self):
        cases = [
            ('{name: a, kind: int32}, {name: b, type: Fixture}', None),
            ('{name: a, kind: double}', None),
            ('{name: a, kind: bool}',
             'U: members are structs or plain scalars, not bool'),
            ('{name: a, kind: string}, {name: b, kind: strings}, '
             '{name: c, kind: flag}', None),
            ('{name: a, kind: bytes}',
             'U: members are structs or plain scalars, not bytes'),
            ('{name: a}', 'U: a struct member without type'),
        ]
        for members, message in cases:
            with self.subTest(members):
                text = (record([], 8) +
                        'unions:\n  U:\n    members: [%s]\n' % members)
                if message is None:
                    Module(*module_from(text))
                else:
                    self.assert_refused(text, message)

    def test_bad_explicit_offsets(self):
        cases = [
            ([dict(name='a', kind='int64', offset=8,
                   explicit_offset='true'),
              dict(name='b', kind='int32', offset=12,
                   explicit_offset='true')],
             'Fixture.b: explicit offset 12 overlaps a'),
            ([dict(name='b', kind='int64', offset=12,
                   explicit_offset='true')],
             'Fixture.b: explicit offset 12 is not aligned'),
            ([dict(name='b', kind='bool', offset=9, bit=0,
                   explicit_offset='true')],
             'Fixture.b: an explicit offset needs a field of its own bytes'),
        ]
        for fields, message in cases:
            with self.subTest(message):
                self.assert_refused(record(fields, 24), message)

    def test_in_process_fields_take_no_wire_place(self):
        # Declared between wire fields, an in-process field moves neither
        # their offsets nor their ordinals, and the size stays that of the
        # wire fields.
        fields = [dict(name='a', kind='int32', offset=8),
                  dict(name='kept', kind='struct', type='Fixture',
                       nullable='true', wire='false'),
                  dict(name='p', kind='string', offset=16)]
        path, root = module_from(record(fields, 24))
        rec = Module(path, root).records[0]
        self.assertEqual([f.name for f in rec.record_fields],
                         ['a', 'kept', 'p'])
        self.assertEqual([(f.name, f.ordinal) for f in rec.fields],
                         [('a', 1), ('p', 2)])
        self.assertEqual([f.name for f in rec.wire_order], ['a', 'p'])
        # A wrongly transcribed wire field is still found by its ordinal.
        fields[2]['offset'] = 12
        self.assert_refused(
            record(fields, 24),
            'Fixture field p (2): transcribed offset 12, packed offset 16')

    def test_in_process_fields_refused_where_they_make_no_sense(self):
        def kept(**extra):
            return dict(dict(name='kept', kind='int32', wire='false'),
                        **extra)
        cases = [
            ([kept(offset=8)],
             'Fixture.kept: an in-process field has no offset or bit'),
            ([kept(kind='bool', bit=0)],
             'Fixture.kept: an in-process field has no offset or bit'),
            ([kept(optional='minus_one')],
             'Fixture.kept: optional says how a field travels; an '
             'in-process field does not'),
            ([kept(ordinal=3)],
             'Fixture.kept: ordinal says how a field travels; an '
             'in-process field does not'),
            ([kept(kind='string', max_length=4)],
             'Fixture.kept: max_length says how a field travels; an '
             'in-process field does not'),
            ([kept(kind='remote')],
             'Fixture.kept: an in-process field holds no handles'),
            ([kept(kind='array', of='handle')],
             'Fixture.kept: an in-process field holds no handles'),
            ([kept(kind='empty')],
             'Fixture.kept: an in-process field cannot be of kind empty'),
            ([kept(wire='0')],
             'Fixture.kept: wire is true or false, not 0'),
        ]
        for fields, message in cases:
            with self.subTest(message):
                self.assert_refused(record(fields, 8), message)
        # Records without an in-memory type of their own take none.
        wire_only = record([kept()], 8).replace(
            '    size: 8', '    wire_only: true\n    size: 8')
        params = textwrap.dedent('''\
            namespace: fixture
            interfaces:
              Calls:
                full_name: fixture.Calls
                methods:
                  - name: Tell
                    id: 1
                    params:
                      size: 8
                      fields:
                        - {name: kept, kind: int32, wire: false}
            ''')
        for text, message in (
                (wire_only, 'Fixture.kept: a wire-only record has no '
                 'in-process fields'),
                (params, 'CallsTellParams.kept: method parameters and '
                 'replies have no in-process fields')):
            with self.subTest(message):
                self.assert_refused(text, message)

    def test_wrong_offset_names_struct_field_and_values(self):
        fields = [dict(name='a', kind='int32', offset=8),
                  dict(name='p', kind='string', offset=16),
                  dict(name='b', kind='uint16', offset=16)]
        self.assert_refused(
            record(fields, 24),
            'Fixture field b (3): transcribed offset 16, packed offset 12')

    def test_wrong_size_and_bit(self):
        cases = [
            ([dict(name='s', kind='string', offset=8)], 24,
             'Fixture: transcribed size 24, packed size 16'),
            ([dict(name='a', kind='bool', offset=8, bit=0),
              dict(name='b', kind='bool', offset=8, bit=2)], 16,
             'Fixture field b (2): transcribed bit 2, packed bit 1'),
        ]
        for fields, size, message in cases:
            with self.subTest(message):
                self.assert_refused(record(fields, size), message)


class CommandTest(unittest.TestCase):
    def run_generator(self, path, root, out):
        return subprocess.run(
            [sys.executable, os.path.join(HERE, 'generate.py'), '--root',
             root, '--out', out, path], capture_output=True, text=True)

    def test_a_bad_offset_fails_with_its_message(self):
        fields = [dict(name='a', kind='int32', offset=8),
                  dict(name='p', kind='string', offset=12)]
        path, root = module_from(record(fields, 24))
        result = self.run_generator(path, root, scratch_dir())
        self.assertEqual(result.returncode, 1)
        self.assertIn('Fixture field p (2): transcribed offset 12, packed '
                      'offset 16', result.stderr)

    def test_an_interface_without_methods_has_an_empty_table(self):
        path, root = module_from('''\
            namespace: fixture
            interfaces:
              Quiet:
                full_name: fixture.Quiet
            ''')
        out = scratch_dir()
        result = self.run_generator(path, root, out)
        self.assertEqual(result.returncode, 0, result.stderr)
        source = read(os.path.join(out, 'fixture.lumom.cc'))
        # A zero-length array is not C++; the table is a null pointer and
        # validation is told it has no rows.
        self.assertNotIn('kQuietTable[]', source)
        self.assertIn('kQuietTable, 0)', source)

    def test_a_trace_id_is_the_methods_identity_in_traces(self):
        path, root = module_from('''\
            namespace: fixture
            interfaces:
              Traced:
                full_name: fixture.Traced
                methods:
                  - {name: Known, id: 1, trace_id: 0x944556a4}
                  - {name: Hashed, id: 2}
            ''')
        out = scratch_dir()
        result = self.run_generator(path, root, out)
        self.assertEqual(result.returncode, 0, result.stderr)
        source = read(os.path.join(out, 'fixture.lumom.cc'))
        known = source.split('uint32_t Traced::Known_MethodStableHash()')[1]
        self.assertIn('StableHash(0x944556A4u)', known.split('}')[0])
        # Without one, a hash of the full method name: FNV-1a of
        # "fixture.Traced.Hashed".
        hashed = 0x811C9DC5
        for byte in b'fixture.Traced.Hashed':
            hashed = ((hashed ^ byte) * 0x01000193) & 0xFFFFFFFF
        hashed_fn = source.split('uint32_t Traced::Hashed_MethodStableHash()')
        self.assertIn('StableHash(0x%08Xu)' % hashed,
                      hashed_fn[1].split('}')[0])

    def test_trace_ids_are_distinct_32_bit_numbers(self):
        cases = [
            ('{name: A, id: 1, trace_id: 7}, {name: B, id: 2, trace_id: 7}',
             'Traced: a trace id repeats'),
            ('{name: A, id: 1, trace_id: 0x100000000}',
             'Traced.A: trace id 4294967296 is not a 32-bit number'),
            ('{name: A, id: 1, trace_id: -1}',
             'Traced.A: trace id -1 is not a 32-bit number'),
        ]
        for methods, message in cases:
            with self.subTest(message):
                path, root = module_from(
                    'namespace: fixture\ninterfaces:\n  Traced:\n'
                    '    full_name: fixture.Traced\n'
                    '    methods: [%s]\n' % methods)
                with self.assertRaises(GeneratorError) as raised:
                    Module(path, root)
                self.assertEqual(str(raised.exception), message)

    def test_two_forms_need_a_record_with_handles(self):
        text = '''\
            namespace: fixture
            records:
              Plain:
                size: 16
                fields:
                  - {name: a, kind: int32, offset: 8}
              Holder:
                size: 16
                fields:
                  - {name: h, kind: handle, offset: 8}
            interfaces:
              Twice:
                full_name: fixture.Twice
                methods:
                  - name: Start
                    id: 1
                    rvalue_form: true
                    params:
                      size: 16
                      fields:
                        - {name: r, kind: struct, type: %s, offset: 8}
            '''
        path, root = module_from(text % 'Plain')
        result = self.run_generator(path, root, scratch_dir())
        self.assertEqual(result.returncode, 1)
        self.assertIn('Twice.Start: two forms need a record with handles',
                      result.stderr)
        path, root = module_from(text % 'Holder')
        out = scratch_dir()
        result = self.run_generator(path, root, out)
        self.assertEqual(result.returncode, 0, result.stderr)
        header = read(os.path.join(out, 'fixture.lumom.h'))
        # The stub calls the rvalue form, which hands on to the lvalue one
        # that the proxy writes from.
        self.assertIn('virtual void Start(::fixture::Holder& r) = 0;'.replace(
            '::fixture::', ''), header)
        self.assertIn('virtual void Start(Holder&& r) {\n    Start(r);',
                      header)

    def test_a_wire_name_is_a_second_operation(self):
        text = '''\
            namespace: fixture
            interfaces:
              Named:
                full_name: fixture.Named
                methods:
                  - name: Start
                    wire_name: %s
                    id: 1
                    params:
                      size: 16
                      fields:
                        - {name: h, kind: handle, offset: 8}
                    response:
                      size: 16
                      fields:
                        - {name: ok, kind: bool, offset: 8, bit: 0}
                  - name: Stop
                    id: 2
            '''
        path, root = module_from(text % 'Begin')
        out = scratch_dir()
        result = self.run_generator(path, root, out)
        self.assertEqual(result.returncode, 0, result.stderr)
        header = read(os.path.join(out, 'fixture.lumom.h'))
        source = read(os.path.join(out, 'fixture.lumom.cc'))
        # The wire structs keep the interface's name; the second name hands
        # its arguments, the handle moved, to the operation.
        self.assertIn('NamedBeginParams', source)
        self.assertIn('void Begin(lumo::ScopedHandle h, StartCallback '
                      'callback) {\n    Start(std::move(h), '
                      'std::move(callback));', header)
        self.assertNotIn('void Stop() {', header)
        # A second name that is another operation's is refused.
        path, root = module_from(text % 'Stop')
        result = self.run_generator(path, root, scratch_dir())
        self.assertEqual(result.returncode, 1)
        self.assertIn('Named: the name Stop is taken twice', result.stderr)

    def test_methods_may_share_one_response_forwarder(self):
        text = '''\
            namespace: fixture
            interfaces:
              Sized:
                full_name: fixture.Sized
                methods:
                  - name: Read
                    id: 1
                    forwarder: SizeForwarder
                    response:
                      size: 24
                      fields:
                        - {name: status, kind: int32, offset: 8}
                        - {name: size, kind: uint64, offset: 16}
              Chunked:
                full_name: fixture.Chunked
                methods:
                  - name: GetSize
                    id: 1
                    forwarder: SizeForwarder
                    response:
                      size: 24
                      fields:
                        - {name: status, kind: int32, offset: 8}
                        - %s
            '''
        path, root = module_from(
            text % '{name: size, kind: uint64, offset: 16}')
        out = scratch_dir()
        result = self.run_generator(path, root, out)
        self.assertEqual(result.returncode, 0, result.stderr)
        header = read(os.path.join(out, 'fixture.lumom.h'))
        source = read(os.path.join(out, 'fixture.lumom.cc'))
        self.assertEqual(header.count('class SizeForwarder :'), 1)
        self.assertIn('using Callback = base::SingleUseCallback<void(int32_t, '
                      'uint64_t)>;', header)
        # Both proxies register it; no per-method forwarder is made, and the
        # shared one reports no reading failure.
        self.assertEqual(source.count(
            'std::make_unique<SizeForwarder>(std::move(callback))'), 2)
        self.assertNotIn('ResponseForwarder', source)
        body = source[source.index('bool SizeForwarder::Accept'):]
        body = body[:body.index('\n}\n')]
        self.assertNotIn('DESERIALIZATION_FAILED', body)
        # A reply of another shape, or one whose reading could fail, cannot
        # share it.
        for field, error in (
                ('{name: size, kind: int64, offset: 16}',
                 'Chunked.GetSize replies in another shape'),
                ('{name: size, kind: uint64, read_values: 0-3, offset: 16}',
                 'Chunked.GetSize field size is not a plain number')):
            path, root = module_from(text % field)
            result = self.run_generator(path, root, scratch_dir())
            self.assertEqual(result.returncode, 1)
            self.assertIn('forwarder SizeForwarder: ' + error, result.stderr)

    def test_in_process_fields_stay_off_the_wire(self):
        # The same record with and without two in-process fields: the
        # generated code differs only by their members and by the reader
        # giving them their initial values.
        text = '''\
            namespace: fixture
            records:
              Token:
                size: 24
                fields:
                  - {name: high, kind: uint64, offset: 8}
                  - {name: low, kind: uint64, offset: 16}
              Request:
                size: 24
                fields:
                  - {name: url, kind: string, offset: 8}
            %s
                  - {name: token, kind: struct, type: Token, nullable: true, offset: 16}
            %s
            '''
        kept = ('      - {name: local_token, kind: struct, type: Token, '
                'nullable: true, wire: false}')
        count = ('      - {name: local_count, kind: int32, default: 5, '
                 'wire: false}')
        outputs = []
        for lines in (('', ''), (kept, count)):
            path, root = module_from(text % lines)
            out = scratch_dir()
            result = self.run_generator(path, root, out)
            self.assertEqual(result.returncode, 0, result.stderr)
            outputs.append([read(os.path.join(out, 'fixture.lumom' + ext))
                            for ext in ('.h', '.cc')])
        (plain_h, plain_cc), (kept_h, kept_cc) = outputs
        marker = ('  // Kept in this process only: never written to or read '
                  'from a message.\n')
        members = ('  std::string url;\n' + marker +
                   '  std::optional<Token> local_token;\n'
                   '  std::optional<Token> token;\n' + marker +
                   '  int32_t local_count = 5;\n')
        self.assertIn(members, kept_h)
        self.assertEqual(
            kept_h.replace(members, '  std::string url;\n'
                           '  std::optional<Token> token;\n'), plain_h)
        resets = ('  out->local_token.reset();\n'
                  '  out->local_count = int32_t(5);\n')
        self.assertIn(resets, kept_cc)
        self.assertEqual(kept_cc.replace(resets, ''), plain_cc)

    def test_equality_only_where_every_field_has_it(self):
        # A tree value has no operator==, so a record holding one, directly
        # or through a record it holds, is given none either: a defaulted
        # one would be deleted.
        path, root = module_from('''\
            namespace: fixture
            records:
              Plain:
                size: 16
                fields:
                  - {name: url, kind: string, offset: 8}
              Holder:
                size: 16
                fields:
                  - {name: body, kind: custom, cpp_type: base::DictValue, codec: DictValueRecord, codec_header: services/network/public/bindings/value_fields.h, offset: 8}
              Outer:
                size: 16
                fields:
                  - {name: holder, kind: struct, type: Holder, offset: 8}
            ''')
        out = scratch_dir()
        result = self.run_generator(path, root, out)
        self.assertEqual(result.returncode, 0, result.stderr)
        header = read(os.path.join(out, 'fixture.lumom.h'))
        self.assertIn('bool operator==(const Plain&) const = default;', header)
        self.assertNotIn('operator==(const Holder&)', header)
        self.assertNotIn('operator==(const Outer&)', header)

    def test_a_largest_written_value(self):
        path, root = module_from(record(
            [dict(name='level', kind='int32', write_max=7, offset=8)], 16))
        out = scratch_dir()
        result = self.run_generator(path, root, out)
        self.assertEqual(result.returncode, 0, result.stderr)
        source = read(os.path.join(out, 'fixture.lumom.cc'))
        self.assertIn('std::min<int32_t>(value.level, 7)', source)
        # Only plain numbers are clamped.
        for kind in ('bool', 'string'):
            path, root = module_from(record(
                [dict(name='level', kind=kind, write_max=7, offset=8,
                      bit=0)], 16))
            result = self.run_generator(path, root, scratch_dir())
            self.assertEqual(result.returncode, 1)
            self.assertIn('only plain numbers take a largest written value',
                          result.stderr)

    def test_a_shared_handle_is_held_by_reference(self):
        path, root = module_from(record(
            [dict(name='pipe', kind='handle', nullable='true', shared='true',
                  offset=8)], 16))
        out = scratch_dir()
        result = self.run_generator(path, root, out)
        self.assertEqual(result.returncode, 0, result.stderr)
        header = read(os.path.join(out, 'fixture.lumom.h'))
        self.assertIn('std::shared_ptr<lumo::ScopedHandle> pipe;', header)
        source = read(os.path.join(out, 'fixture.lumom.cc'))
        # Writing takes the pipe out of the holder the copies share.
        self.assertIn('lumo::wire::StoreHandle(value.pipe ? '
                      'std::move(*value.pipe) : lumo::ScopedHandle(), '
                      'message, at + 8);', source)
        # Reading makes a holder only for a pipe that is there.
        self.assertIn('out->pipe = pipe.is_valid() ? '
                      'std::make_shared<lumo::ScopedHandle>(std::move(pipe)) '
                      ': nullptr;', source)

    def test_a_string_filter_runs_after_the_length_limit(self):
        path, root = module_from(record(
            [dict(name='text', kind='string', offset=8, max_length=9,
                  write_filter='Sendable', write_filter_header='fixture/f.h')],
            16))
        out = scratch_dir()
        result = self.run_generator(path, root, out)
        self.assertEqual(result.returncode, 0, result.stderr)
        source = read(os.path.join(out, 'fixture.lumom.cc'))
        self.assertIn('#include "fixture/f.h"', source)
        self.assertIn('lumo::SerializeString(value.text.size() > 9 ? '
                      'std::string_view() : std::string_view('
                      'Sendable(value.text)), buffer)', source)

    def test_a_method_params_record_may_take_a_read_check(self):
        path, root = module_from('''\
            namespace: fixture
            interfaces:
              Checked:
                full_name: fixture.Checked
                methods:
                  - name: Send
                    id: 1
                    params:
                      read_check: IsSendable
                      read_check_header: fixture/checks.h
                      size: 16
                      fields:
                        - {name: text, kind: string, offset: 8}
            ''')
        out = scratch_dir()
        result = self.run_generator(path, root, out)
        self.assertEqual(result.returncode, 0, result.stderr)
        source = read(os.path.join(out, 'fixture.lumom.cc'))
        self.assertIn('#include "fixture/checks.h"', source)
        self.assertIn('if (!IsSendable(*out)) return false;',
                      source.split('bool ReadCheckedSendParams')[1])

    def test_the_stub_hands_requests_to_its_dispatch(self):
        path, root = module_from('''\
            namespace: fixture
            interfaces:
              Calls:
                full_name: fixture.Calls
                methods:
                  - name: Tell
                    id: 1
                  - name: Ask
                    id: 2
                    response:
              Tells:
                full_name: fixture.Tells
                methods:
                  - name: Tell
                    id: 1
            ''')
        out = scratch_dir()
        result = self.run_generator(path, root, out)
        self.assertEqual(result.returncode, 0, result.stderr)
        header = read(os.path.join(out, 'fixture.lumom.h'))
        source = read(os.path.join(out, 'fixture.lumom.cc'))
        self.assertIn('class CallsStubDispatch {', header)
        self.assertIn('return CallsStubDispatch::Accept(impl_, message);',
                      source)
        self.assertIn('return CallsStubDispatch::AcceptWithResponder(impl_, '
                      'message, std::move(responder));', source)
        # Each group of ids is in its own entry.
        tell = source.split('bool CallsStubDispatch::Accept(')[1].split(
            'bool CallsStubDispatch::AcceptWithResponder(')[0]
        self.assertIn('kTellName', tell)
        self.assertNotIn('kAskName', tell)
        # Without reply-bearing methods there is no second entry.
        self.assertIn('class TellsStubDispatch {', header)
        self.assertNotIn('TellsStubDispatch::AcceptWithResponder', source)

    def test_sixteen_byte_params_take_the_shared_validators(self):
        path, root = module_from('''\
            namespace: fixture
            interfaces:
              Shapes:
                full_name: fixture.Shapes
                methods:
                  - name: Flag
                    id: 1
                    params:
                      size: 16
                      fields:
                        - {name: set, kind: bool, offset: 8, bit: 0}
                  - name: Bind
                    id: 2
                    params:
                      size: 16
                      fields:
                        - {name: r, kind: receiver, interface: x.Y, offset: 8}
                  - name: MaybeBind
                    id: 3
                    params:
                      size: 16
                      fields:
                        - {name: r, kind: receiver, nullable: true, interface: x.Y, offset: 8}
                  - name: Kind
                    id: 4
                    params:
                      size: 16
                      fields:
                        - {name: k, kind: enum, values: 0-1, offset: 8}
            ''')
        out = scratch_dir()
        result = self.run_generator(path, root, out)
        self.assertEqual(result.returncode, 0, result.stderr)
        source = read(os.path.join(out, 'fixture.lumom.cc'))

        def body(name):
            return source.split('bool Validate%s(' % name)[1].split('\n}')[0]
        self.assertIn('return lumo::ValidateParamsWithoutPointers16(',
                      body('ShapesFlagParams'))
        self.assertIn('return lumo::ValidateParamsWithOneHandle16(',
                      body('ShapesBindParams'))
        # A nullable handle and an enum need checks of their own.
        for name in ('ShapesMaybeBindParams', 'ShapesKindParams'):
            self.assertNotIn('Params16', body(name))
            self.assertIn('ValidateStructVersion', body(name))

    def test_maps_with_64_bit_values(self):
        path, root = module_from('''\
            namespace: fixture
            records:
              Counts:
                size: 16
                fields:
                  - name: counts
                    kind: map
                    key: {of: string}
                    value: {of: int64}
                    offset: 8
            ''')
        out = scratch_dir()
        result = self.run_generator(path, root, out)
        self.assertEqual(result.returncode, 0, result.stderr)
        header = read(os.path.join(out, 'fixture.lumom.h'))
        source = read(os.path.join(out, 'fixture.lumom.cc'))
        self.assertIn('std::map<std::string, int64_t> counts', header)
        self.assertIn('AllocateArray(buffer, 8, list.size())', source)
        self.assertIn('lumo::ArrayElementKind{8, 0x1FFFFFFE}', source)

    def test_values_checked_on_reading_only(self):
        path, root = module_from('''\
            namespace: fixture
            records:
              Kind:
                size: 16
                fields:
                  - {name: kind, kind: int32, read_values: 0-6, offset: 8}
            ''')
        out = scratch_dir()
        result = self.run_generator(path, root, out)
        self.assertEqual(result.returncode, 0, result.stderr)
        source = read(os.path.join(out, 'fixture.lumom.cc'))
        self.assertNotIn('CheckEnum', source)
        self.assertIn('return false;', source.split('bool ReadKind')[1])

    def test_a_field_may_not_be_named_message(self):
        # Nor like the fragments the writers keep.
        for name in ('message', 'fragment', 'params_fragment'):
            path, root = module_from('''\
                namespace: fixture
                records:
                  Report:
                    size: 16
                    fields:
                      - {name: %s, kind: string, offset: 8}
                ''' % name)
            result = self.run_generator(path, root, scratch_dir())
            self.assertEqual(result.returncode, 1)
            self.assertIn('Report.%s: the field name %s is taken' %
                          (name, name), result.stderr)

    def test_lists_of_16_bit_units(self):
        path, root = module_from('''\
            namespace: fixture
            records:
              Text16:
                size: 16
                fields:
                  - {name: units, kind: array, of: uint16, offset: 8}
            ''')
        out = scratch_dir()
        result = self.run_generator(path, root, out)
        self.assertEqual(result.returncode, 0, result.stderr)
        header = read(os.path.join(out, 'fixture.lumom.h'))
        source = read(os.path.join(out, 'fixture.lumom.cc'))
        self.assertIn('std::vector<uint16_t> units', header)
        # Two-byte elements, checked by the 16-bit element rule.
        self.assertIn('AllocateArray(buffer, 2, list.size())', source)
        self.assertIn('lumo::kUint16Elements', source)

    def test_lists_of_signed_32_bit_numbers(self):
        path, root = module_from('''\
            namespace: fixture
            records:
              Kinds:
                size: 16
                fields:
                  - {name: kinds, kind: array, of: int32, offset: 8}
            ''')
        out = scratch_dir()
        result = self.run_generator(path, root, out)
        self.assertEqual(result.returncode, 0, result.stderr)
        header = read(os.path.join(out, 'fixture.lumom.h'))
        source = read(os.path.join(out, 'fixture.lumom.cc'))
        self.assertIn('std::vector<int32_t> kinds', header)
        # Four-byte elements stored and read as they are, no value check.
        self.assertIn('AllocateArray(buffer, 4, list.size())', source)
        self.assertIn('lumo::wire::Store<int32_t>(buffer, array + 8 + 4 * i',
                      source)
        self.assertIn('lumo::ArrayElements<int32_t>(array)', source)
        self.assertIn('lumo::kUint32Elements', source)
        self.assertNotIn('CheckEnum', source)

    def test_value_ranges_may_start_below_zero(self):
        self.assertEqual(parse_values('-1-2', 'x'), [-1, 0, 1, 2])
        self.assertEqual(parse_values(['0-1', 3], 'x'), [0, 1, 3])

    def run_rows(self, path, root, out):
        return subprocess.run(
            [sys.executable, os.path.join(HERE, 'generate.py'), '--root',
             root, '--out', out, '--rows-support', 'support/rows.h',
             '--rows-support', 'support/samples.h', path],
            capture_output=True, text=True)

    ROWS_FIXTURE = '''\
        namespace: fixture
        records:
          Holder:
            size: 16
            fields:
              - {name: h, kind: handle, offset: 8}
        interfaces:
          Quiet:
            full_name: fixture.Quiet
          Asked:
            full_name: fixture.Asked
            methods:
              - name: Tell
                id: 0x11
                params:
                  size: 16
                  fields:
                    - {name: %s, kind: int32, offset: 8}
              - name: Ask
                wire_name: Query
                id: 0x22
                params:
                  size: 16
                  fields:
                    - {name: pipe, kind: handle, offset: 8}
                response:
                  size: 16
                  fields:
                    - {name: ok, kind: bool, offset: 8, bit: 0}
              - name: Give
                id: 0x33
                rvalue_form: true
                params:
                  size: 16
                  fields:
                    - {name: holder, kind: struct, type: Holder, offset: 8}
        '''

    def test_test_rows_restate_the_table_from_the_file(self):
        path, root = module_from(self.ROWS_FIXTURE % 'value')
        out = scratch_dir()
        result = self.run_rows(path, root, out)
        self.assertEqual(result.returncode, 0, result.stderr)
        # Only the rows header is written, in place of the bindings.
        self.assertEqual(sorted(os.listdir(out)),
                         ['fixture_rows.lumom-test.h'])
        rows = read(os.path.join(out, 'fixture_rows.lumom-test.h'))
        self.assertIn('#include "fixture.lumom.h"\n#include "support/rows.h"'
                      '\n#include "support/samples.h"', rows)
        # An interface without methods has no rows struct.
        self.assertNotIn('QuietRows', rows)
        self.assertIn('namespace fixture::test {', rows)
        # Row index, id, operation name and reply flag from the file.
        self.assertIn('      {0, 0x00000011, "Tell", false},\n'
                      '      {1, 0x00000022, "Ask", true},\n'
                      '      {2, 0x00000033, "Give", false},\n  };', rows)
        # Samples come from the support's hook, per rows struct.
        self.assertIn('return RowSample<AskedRows, T>::Make();', rows)
        # The echoing implementation writes the params it got under the
        # wire struct's name, keeps them and answers with a sample.
        self.assertIn(
            '    void Ask(lumo::ScopedHandle pipe, AskCallback callback) '
            'override {\n      lumo::Message written(0, 0, 0);\n'
            '      SerializeAskedQueryParams(&written, std::move(pipe));\n'
            '      Keep(1, std::move(written));\n'
            '      std::move(callback).Run(SampleOf<bool>());\n    }', rows)
        # A method of two forms keeps the other form visible, and its
        # record with handles is handed over by reference.
        self.assertIn('    using Asked::Give;\n    void Give(Holder& holder) '
                      'override {', rows)
        self.assertIn('callee.Give(holder);', rows)
        # The call writes the reply back into a params struct under its row.
        self.assertIn(
            'callee.Ask(std::move(pipe), base::BindSingleUse([]('
            'std::map<int, lumo::Message>* replies, bool ok) { lumo::Message '
            'reply(0, 0, 0); SerializeAskedQueryResponseParams(&reply, ok); '
            '(*replies)[1] = std::move(reply); }, replies));', rows)
        self.assertIn('        auto value = SampleOf<int32_t>();\n'
                      '        SerializeAskedTellParams(message, value);\n'
                      '        return;', rows)
        # Only reply-bearing rows write a reply.
        reply = rows[rows.index('static bool WriteReply'):]
        self.assertIn('case 1: {', reply)
        self.assertNotIn('case 0: {', reply)
        self.assertNotIn('case 2: {', reply)

    def test_test_rows_fill_records_with_their_fields_samples(self):
        path, root = module_with_checked_record(
            '{name: a, kind: int32, offset: 8}', '''\
              Loop:
                size: 16
                fields:
                  - {name: next, kind: array, of: struct, type: Loop, offset: 8}
              Filled:
                size: 96
                fields:
                  - {name: mode, kind: enum, values: [0, 3, 4], offset: 8}
                  - {name: count, kind: uint32, read_mask: 6, offset: 12}
                  - {name: digest, kind: bytes, fixed: 4, offset: 16}
                  - {name: checked, kind: struct, type: Checked, nullable: true, offset: 24}
                  - {name: loop, kind: struct, type: Loop, offset: 32}
                  - {name: text, kind: string, offset: 40}
                  - {name: names, kind: map, key: {of: string}, value: {of: string}, offset: 48}
                  - {name: modes, kind: map, key: {of: enum, values: 2-3}, value: {of: string}, offset: 56}
                  - {name: choice, kind: union, type: Choice, offset: 64}
                  - {name: coded, kind: union, type: Coded, offset: 80}
            unions:
              Choice:
                members:
                  - {name: text, kind: string}
                  - {name: number, kind: int32}
              Coded:
                members:
                  - {name: code, kind: int32, values: 2-3}
            interfaces:
              User:
                full_name: fixture.User
                methods:
                  - name: Use
                    id: 1
                    params:
                      size: 16
                      fields:
                        - {name: filled, kind: struct, type: Filled, offset: 8}
            ''')
        out = scratch_dir()
        result = self.run_rows(path, root, out)
        self.assertEqual(result.returncode, 0, result.stderr)
        rows = read(os.path.join(out, 'fixture_rows.lumom-test.h'))
        # A value from the value set (not 0), every bit the reader keeps,
        # fixed-length bytes at their length, maps of one entry, unions with
        # their first member; a record with a check of its own takes only a
        # value the support chose for it; a map keyed from a value set and a
        # union whose first member takes values from a set are left as their
        # holder has them.
        self.assertIn(
            '  static void Fill([[maybe_unused]] Filled* out) {\n'
            '    out->mode = static_cast<int32_t>(3);\n'
            '    out->count = static_cast<uint32_t>(6);\n'
            '    out->digest = std::vector<uint8_t>(4, 7);\n'
            '    TakeOwnSample(&out->checked);\n'
            '    out->loop = SampleOf<Loop>();\n'
            '    out->text = SampleOf<std::string>();\n'
            '    out->names = SampleOf<std::map<std::string, std::string>>();'
            '\n    out->choice = SampleOf<Choice>();\n  }', rows)
        self.assertIn('  static void Fill([[maybe_unused]] Checked* out) {\n'
                      '  }', rows)
        # A record that holds itself is not filled: its sample would never
        # end.
        self.assertNotIn('Fill([[maybe_unused]] Loop* out)', rows)
        self.assertIn('auto filled = SampleOf<Filled>();', rows)

    def test_test_rows_refuse_a_field_named_as_their_locals(self):
        for name in ('row', 'callee', 'replies', 'reply', 'written'):
            path, root = module_from(self.ROWS_FIXTURE % name)
            result = self.run_rows(path, root, scratch_dir())
            self.assertEqual(result.returncode, 1, name)
            self.assertIn('AskedTellParams.%s: the field name %s is taken '
                          'by the test rows' % (name, name), result.stderr)
            # The bindings themselves take the name.
            result = self.run_generator(path, root, scratch_dir())
            self.assertEqual(result.returncode, 0, result.stderr)

    def test_output_is_identical_across_runs(self):
        source = os.path.join(HERE, '..', 'test', 'echo.yaml')
        root = os.path.abspath(os.path.join(HERE, '..', '..', '..'))
        outputs = []
        for _ in range(2):
            out = scratch_dir()
            self.assertEqual(
                self.run_generator(source, root, out).returncode, 0)
            stem = os.path.join(out, 'lumo', 'bindings', 'test', 'echo.lumom')
            outputs.append([read(stem + ext) for ext in ('.h', '.cc')])
        self.assertEqual(outputs[0], outputs[1])
        self.assertIn('class EchoProxy', outputs[0][0])
        rows = []
        for _ in range(2):
            out = scratch_dir()
            self.assertEqual(self.run_rows(source, root, out).returncode, 0)
            rows.append(read(os.path.join(out, 'lumo', 'bindings', 'test',
                                          'echo_rows.lumom-test.h')))
        self.assertEqual(rows[0], rows[1])
        self.assertIn('struct EchoRows {', rows[0])
        fixture = os.path.join(HERE, '..', 'test', 'fixture.yaml')
        tables = []
        for _ in range(2):
            out = scratch_dir()
            result = self.run_fuzz_table(fixture, root, out)
            self.assertEqual(result.returncode, 0, result.stderr)
            stem = os.path.join(out, 'lumo', 'bindings', 'test',
                                'fixture_fuzz.lumom-test')
            tables.append([read(stem + ext) for ext in ('.h', '.cc')])
        self.assertEqual(tables[0], tables[1])
        self.assertIn('RegisterFuzzInterfaces(kFuzzInterfaces)', tables[0][1])

    def run_fuzz_table(self, path, root, out, support=()):
        arguments = ['--fuzz-support=%s' % h for h in support] or [
            '--fuzz-support=']
        return subprocess.run(
            [sys.executable, os.path.join(HERE, 'generate.py'), '--root',
             root, '--out', out] + arguments + [path],
            capture_output=True, text=True)

    def test_fuzz_tables_fill_inside_what_the_readers_accept(self):
        path, root = module_with_checked_record(
            '{name: text, kind: string, offset: 8}', '''\
              Filtered:
                size: 16
                fields:
                  - {name: text, kind: string, offset: 8, write_filter: Drop}
            interfaces:
              Api:
                full_name: fixture.Api
                methods:
                  - name: Take
                    id: 1
                    params:
                      size: 32
                      fields:
                        - {name: modes, kind: array, of: enum, values: [-1, 0, 1], offset: 8}
                        - {name: count, kind: int32, optional: plus_one, values: [0, 2, 3], offset: 16}
                        - {name: limit, kind: int32, optional: minus_one, offset: 20}
                        - {name: checked, kind: struct, type: Checked, offset: 24}
                  - name: Give
                    id: 2
                    params:
                      size: 16
                      fields:
                        - {name: filtered, kind: struct, type: Filtered, offset: 8}
                    response:
                      size: 16
                      fields:
                        - {name: pipe, kind: handle, nullable: true, offset: 8}
            ''')
        out = scratch_dir()
        result = self.run_fuzz_table(path, root, out,
                                     ['support/fuzz_samples.h'])
        self.assertEqual(result.returncode, 0, result.stderr)
        header = read(os.path.join(out, 'fixture_fuzz.lumom-test.h'))
        source = read(os.path.join(out, 'fixture_fuzz.lumom-test.cc'))
        self.assertIn('void FuzzFill(lumo::test::FuzzInput& input, int depth, '
                      'Checked* out);', header)
        self.assertIn('constexpr bool FuzzHasReadCheck(const Checked*)',
                      header)
        self.assertIn('#include "fixture/checks.h"\n#include '
                      '"support/fuzz_samples.h"', source)
        # Enum lists from the value set, a present plus-one value one below
        # a wire value other than 0, a minus-one value never negative.
        self.assertIn('FuzzFromRuns<int32_t>(input, {{-1, 1}})', source)
        self.assertIn('FuzzFromRuns<int32_t>(input, {{1, 2}})', source)
        self.assertIn('& std::numeric_limits<int32_t>::max())', source)
        # A value the record's check refuses leaves the domain.
        self.assertIn('if (!IsGood(*out)) lumo::test::FuzzMissDomain(out);',
                      source)
        # Values compare after reading unless a writer filters them.
        self.assertIn('FuzzRoundTrip<true>(\n      std::move(value), '
                      'Api::kTakeName, 0,', source)
        self.assertIn('FuzzRoundTrip<false>(\n      std::move(value), '
                      'Api::kGiveName, lumo::kMessageExpectsResponse,', source)
        self.assertIn('FuzzNullableHandle<lumo::ScopedHandle>', source)


if __name__ == '__main__':
    unittest.main()
