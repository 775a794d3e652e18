#!/usr/bin/python3
"""Writes the C++ bindings of one YAML bindings file:
generate.py --root <source root> --out <directory> <file.yaml>
writes <out>/<path of the file without .yaml>.lumom.h and .lumom.cc.
With --rows-support <header> (once or more) it writes, in their place, the
test rows of the file's interfaces: <out>/<path without .yaml>_rows.lumom-test.h (see
render() for what the headers must declare). With --fuzz-support <header>
(once or more; an empty one for none) it writes the file's fuzz table:
<out>/<path without .yaml>_fuzz.lumom-test.h and .cc (see render_fuzz())."""

import argparse
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import jinja2  # noqa: E402

from lumom_gen.codegen import Emitter  # noqa: E402
from lumom_gen.fuzzgen import FuzzEmitter  # noqa: E402
from lumom_gen.model import SCALARS, GeneratorError, Module  # noqa: E402


def ordered_records(module, emitter):
    """Records before the records that hold them by value."""
    records = list(module.all_records())
    by_name = {r.name: r for r in records}
    done, order = set(), []

    def visit(rec, path):
        if rec.name in done:
            return
        if rec.name in path:
            raise GeneratorError('%s: holds itself by value' % rec.name)
        deps = [f.type for f in rec.record_fields
                if f.kind in ('struct', 'union') and not rec.wire_only]
        if rec.is_union:
            deps = [m['type'] for m in rec.members if m['kind'] == 'struct']
        for name in deps:
            if name in by_name:
                visit(by_name[name], path | {rec.name})
        for f in rec.record_fields:
            if f.type:
                emitter.record(f.type, f.where)
        done.add(rec.name)
        order.append(rec)

    for rec in records:
        visit(rec, set())
    return order


# Names the rows' generated code takes for its own locals and arguments;
# a method field of one of these names would be shadowed or shadow them.
ROWS_NAMES = ('row', 'callee', 'replies', 'reply', 'written', 'callback',
              'message')


def check_rows_names(interface):
    for method in interface.methods:
        records = [method.params] + ([method.response] if method.has_reply
                                     else [])
        for rec in records:
            for f in rec.fields:
                if f.name in ROWS_NAMES:
                    raise GeneratorError('%s: the field name %s is taken by '
                                         'the test rows' % (f.where, f.name))


def sample_value(values):
    """The value of a value set the rows sample: 1 where the set has it (the
    number the other samples use), else its first value other than 0."""
    if 1 in values:
        return 1
    others = [v for v in values if v != 0]
    return others[0] if others else values[0]


def reachable_records(interface, emitter):
    """The records an interface's params and replies hold, directly or
    through other records, lists and maps, in the order first reached;
    records that reach themselves are left out (their samples would never
    end)."""
    order, seen = [], {}

    def types_of(f):
        parts = [f]
        if f.kind == 'map':
            parts = [f.keys, f.map_values]
        for part in parts:
            if part.type and (part.kind in ('struct', 'union') or
                              part.of in ('struct', 'union', 'list')):
                yield part.type

    def visit(rec, path):
        if rec.name in path:
            seen[rec.name] = None
            for name in path[path.index(rec.name):]:
                seen[name] = None
            return
        if rec.name in seen:
            return
        if rec.is_union:
            nested = [m['type'] for m in rec.members if m['kind'] == 'struct']
        else:
            nested = [t for f in rec.fields for t in types_of(f)]
        for name in nested:
            visit(emitter.record(name, rec.name), path + [rec.name])
        if rec.name not in seen:
            seen[rec.name] = rec
            order.append(rec)

    for method in interface.methods:
        for rec in [method.params] + ([method.response] if method.has_reply
                                      else []):
            for f in rec.fields:
                for name in types_of(f):
                    visit(emitter.record(name, f.where), [])
    return [r for r in order if seen.get(r.name) is r and not r.is_union
            and not r.wire_only]


def union_fills(union, emitter):
    """Whether the rows may give a union its first member's sample: not
    when that member's values come from a set or its record has a check of
    its own."""
    first = union.members[0]
    if first.get('values'):
        return False
    if first['kind'] == 'struct':
        return not getattr(emitter.record(first['type'], union.name),
                           'read_check', None)
    return True


def fill_statements(rec, emitter):
    """The statements that give a sample record each wire field's sample:
    values from a field's value set, fixed-length bytes at their length;
    hand-written field types keep their defaults, and records with a check
    of their own too unless the support chose their value; maps hold one
    entry of samples and unions their first member's sample."""
    if getattr(rec, 'read_check', None):
        return []
    lines = []
    for f in rec.fields:
        target = 'out->%s' % f.name
        member = (emitter.plain_type(f) if f.shared and f.kind != 'handle'
                  else emitter.member_type(f))
        values = f.read_values or f.values
        if f.kind in ('custom', 'inline', 'empty'):
            continue
        if f.kind == 'union' and not union_fills(emitter.record(f.type,
                                                               f.where),
                                                 emitter):
            continue
        if f.kind == 'map' and any(
                part.of == 'enum' or (part.type and getattr(
                    emitter.record(part.type, part.where), 'read_check',
                    None)) for part in (f.keys, f.map_values)):
            # Keys or values from a value set, or records with a check of
            # their own: the map stays as its holder's default has it.
            continue
        # A record with a check of its own stays as its holder's default
        # has it (absent, or no element), which may pass where a filled
        # one would fail the check, unless the support chose its value.
        if f.type and (f.kind == 'struct' or f.of == 'struct') and getattr(
                emitter.record(f.type, f.where), 'read_check', None):
            lines.append('TakeOwnSample(&%s);' % target)
            continue
        if f.read_mask is not None:
            # The bits the reader keeps, all of them.
            lines.append('%s = static_cast<%s>(%s);' % (
                target, emitter.plain_type(f), f.read_mask))
            continue
        if f.kind == 'array' and f.of == 'enum':
            lines.append('%s = {static_cast<%s>(%d)};' % (
                target, emitter.element_type(f), sample_value(f.values)))
        elif f.kind == 'bytes' and f.fixed:
            lines.append('%s = std::vector<uint8_t>(%d, 7);' % (target,
                                                                 f.fixed))
        elif values and f.kind in tuple(SCALARS) + ('enum',):
            lines.append('%s = static_cast<%s>(%d);' % (
                target, emitter.plain_type(f), sample_value(values)))
        elif f.kind == 'array' and f.of in ('handle', 'union', 'list'):
            continue
        else:
            lines.append('%s = SampleOf<%s>();' % (target, member))
    return lines


def operation_helpers(emitter):
    """How generated code names an operation's parameters and hands
    values to it, shared by the bindings, the test rows and the fuzz
    tables."""
    def args(method, form=None):
        """An operation's parameters; methods with two forms take records
        with handles by lvalue (form 1) or rvalue (form 2) reference."""
        parts = ['%s %s' % (emitter.param_type(f, form) if method.rvalue_form
                            else emitter.argument_type(f), f.name)
                 for f in method.params.fields]
        if method.has_reply:
            parts.append('%sCallback callback' % method.name)
        return ', '.join(parts)

    def to_first_form(method):
        return ', '.join(f.name if emitter.is_record_with_handles(f)
                         else emitter.forward(f)
                         for f in method.params.fields)

    def alias_call(method):
        """The arguments a method's second name hands to the operation:
        the first form's references as they are, other move-only values
        moved."""
        parts = [f.name if method.rvalue_form and
                 emitter.is_record_with_handles(f) else emitter.forward(f)
                 for f in method.params.fields]
        if method.has_reply:
            parts.append('std::move(callback)')
        return ', '.join(parts)

    def call_args(method):
        """The sample arguments the rows hand an operation: records with
        handles as they are when the method takes them by reference, other
        move-only values moved."""
        return ', '.join(f.name if method.rvalue_form and
                         emitter.is_record_with_handles(f)
                         else emitter.forward(f)
                         for f in method.params.fields)

    def sync_args(method):
        parts = ['%s %s' % (emitter.argument_type(f), f.name)
                 for f in method.params.fields]
        parts += ['%s* out_%s' % (emitter.member_type(f), f.name)
                  for f in method.response.fields]
        return ', '.join(parts)

    def moved(record):
        return ', '.join('std::move(params.%s)' % f.name
                         for f in record.fields)

    return dict(args=args, to_first_form=to_first_form,
                alias_call=alias_call, call_args=call_args,
                sync_args=sync_args, moved=moved)


def render(module, rows_support=None):
    """The header and source of `module`'s bindings, or with `rows_support`
    (the headers that declare, in the module's namespace ::test,
    InterfaceRow, EchoLog, the traits IsOptional, IsVector and IsMap, and
    the class template RowSample<Rows, T>, whose static Make() gives a value
    of T for the rows struct Rows and whose `kGeneric` says whether the
    rows may fill that value's fields) the header of its test rows."""
    emitter = Emitter(module)

    helpers = operation_helpers(emitter)
    args, to_first_form, alias_call, call_args, sync_args, moved = (
        helpers[name] for name in ('args', 'to_first_form', 'alias_call',
                                   'call_args', 'sync_args', 'moved'))

    for interface in module.interfaces:
        for method in interface.methods:
            if method.rvalue_form and not any(
                    emitter.is_record_with_handles(f)
                    for f in method.params.fields):
                raise GeneratorError('%s.%s: two forms need a record with '
                                     'handles' % (interface.name, method.name))

    # An in-process field is copied with its record, so it holds nothing
    # that only moves.
    for rec in module.all_records():
        for f in rec.record_fields:
            if not f.wire and emitter.is_move_only(f):
                raise GeneratorError('%s: an in-process field holds no '
                                     'handles' % f.where)

    forward = emitter.pass_to_writer

    env = jinja2.Environment(
        loader=jinja2.FileSystemLoader(
            os.path.join(os.path.dirname(os.path.abspath(__file__)),
                         'lumom_gen', 'templates')),
        trim_blocks=True, lstrip_blocks=True, keep_trailing_newline=True,
        undefined=jinja2.StrictUndefined)
    context = dict(module=module, records=ordered_records(module, emitter),
                   e=emitter, args=args, sync_args=sync_args, moved=moved,
                   forward=forward, to_first_form=to_first_form,
                   alias_call=alias_call, call_args=call_args)
    if rows_support is not None:
        # An interface without methods has no rows (and a zero-length
        # table is not C++).
        interfaces = [i for i in module.interfaces if i.methods]
        for interface in interfaces:
            check_rows_names(interface)
        guard = ''.join(c if c.isalnum() else '_' for c in (
            rows_header(module).upper())) + '_'
        fills = {i.name: [(emitter.qualified(r.name, i.name),
                           fill_statements(r, emitter))
                          for r in reachable_records(i, emitter)]
                 for i in interfaces}
        return env.get_template('rows.h.j2').render(
            interfaces=interfaces, support=rows_support, guard=guard,
            fills=fills, **context)
    return (env.get_template('module.h.j2').render(**context),
            env.get_template('module.cc.j2').render(**context))


def fuzz_stem(module):
    return os.path.splitext(module.path)[0] + '_fuzz.lumom-test'


def render_fuzz(module, support):
    """The header and source of `module`'s fuzz table: FuzzFill of each
    record, a builder of each union, and the rows of its interfaces, which
    the source registers with lumo::test::RegisterFuzzInterfaces. `support`
    are headers the source includes after lumo/bindings/test/
    interface_fuzz.h (specialisations of lumo::test::FuzzSample, say)."""
    emitter = Emitter(module)
    fuzz = FuzzEmitter(emitter)
    fill_records = [r for r in module.all_records()
                    if not r.is_union and not r.wire_only]

    def writer_arg(f):
        name = 'params.%s' % f.name
        if emitter.is_record_with_handles(f):
            return name
        return 'std::move(%s)' % name if emitter.is_move_only(f) else name

    def call_fields(method):
        """The filled params handed to an operation through a proxy:
        records with handles as they are where the method takes them by
        reference, everything else moved."""
        return ', '.join(
            'params.%s' % f.name if method.rvalue_form and
            emitter.is_record_with_handles(f) else 'std::move(params.%s)' % f.name
            for f in method.params.fields)

    def sync_call_fields(method):
        """The filled params moved into a synchronous call, then where its
        reply's values go."""
        return ', '.join(['std::move(params.%s)' % f.name
                          for f in method.params.fields] +
                         ['&out_%s' % f.name for f in method.response.fields])

    env = jinja2.Environment(
        loader=jinja2.FileSystemLoader(
            os.path.join(os.path.dirname(os.path.abspath(__file__)),
                         'lumom_gen', 'templates')),
        trim_blocks=True, lstrip_blocks=True, keep_trailing_newline=True,
        undefined=jinja2.StrictUndefined)
    header = fuzz_stem(module) + '.h'
    guard = ''.join(c if c.isalnum() else '_' for c in header.upper()) + '_'
    context = dict(module=module, f=fuzz, fill_records=fill_records,
                   writer_arg=writer_arg, support=support, guard=guard,
                   fuzz_header=header, e=emitter,
                   call_fields=call_fields, sync_call_fields=sync_call_fields,
                   check_headers=sorted({r.read_check_header
                                         for r in fill_records
                                         if r.read_check_header}),
                   imported_headers=[fuzz_stem(m) + '.h'
                                     for m in module.imports])
    context.update(operation_helpers(emitter))
    return (env.get_template('fuzz.h.j2').render(**context),
            env.get_template('fuzz.cc.j2').render(**context))


def rows_header(module):
    return os.path.splitext(module.path)[0] + '_rows.lumom-test.h'


def write(path, text):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, 'w') as f:
        f.write(text)


def main(argv):
    parser = argparse.ArgumentParser()
    parser.add_argument('--root', required=True)
    parser.add_argument('--out', required=True)
    parser.add_argument('--rows-support', action='append')
    parser.add_argument('--fuzz-support', action='append')
    parser.add_argument('file')
    options = parser.parse_args(argv)
    try:
        module = Module(options.file, options.root)
        if options.fuzz_support is not None:
            fuzz = render_fuzz(module, [h for h in options.fuzz_support if h])
        elif options.rows_support:
            rows = render(module, options.rows_support)
        else:
            header, source = render(module)
    except GeneratorError as error:
        sys.stderr.write('%s: error: %s\n' % (options.file, error))
        return 1
    if options.fuzz_support is not None:
        stem = os.path.join(options.out, fuzz_stem(module))
        write(stem + '.h', fuzz[0])
        write(stem + '.cc', fuzz[1])
        return 0
    if options.rows_support:
        write(os.path.join(options.out, rows_header(module)), rows)
        return 0
    stem = os.path.join(options.out, os.path.splitext(module.path)[0])
    write(stem + '.lumom.h', header)
    write(stem + '.lumom.cc', source)
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv[1:]))
