'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const h = require('./harness');
const {installBoxes} = require('./boxes');

test('clear: text fields, number fields and editable regions', async () => {
  const w = h.page(`<input id=t value=abc><textarea id=ta>x</textarea><input id=n type=number>
    <div id=ce contenteditable readonly>some <b>text</b></div>
    <input id=ro readonly value=keep><input id=dis disabled value=keep>
    <input id=cb type=checkbox><input id=hid style="display:none" value=keep>
    <input id=pe style="pointer-events:none">
    <fieldset disabled><input id=fs value=keep></fieldset>
    <fieldset disabled><legend><input id=lg value=abc></legend></fieldset>
    <input id=odd type=bogus value=abc>`);
  const $ = (id) => w.document.getElementById(id);
  const changes = [];
  w.document.addEventListener('change', (e) => changes.push(e.target.id));
  // A type the browser does not know makes a text field.
  for (const id of ['t', 'ta', 'ce', 'lg', 'odd']) {
    await h.run(w, 'clear_element', $(id));
    assert.equal(id === 'ce' ? $(id).textContent : $(id).value, '', id);
    assert.equal(w.document.activeElement, w.document.body, id);
  }
  assert.deepEqual(changes, ['t', 'ta', 'lg', 'odd']);
  await h.run(w, 'clear_element', $('n'));
  assert.equal(w.document.activeElement, $('n'), 'an empty number field keeps the focus');

  const editable = 'Element must be user-editable in order to clear it.';
  const interactable = 'Element is not currently interactable and may not be manipulated';
  for (const [id, message] of [['ro', editable], ['cb', editable], ['dis', interactable],
                               ['hid', interactable], ['pe', interactable],
                               ['fs', interactable]]) {
    assert.deepEqual(await h.failure(w, 'clear_element', $(id)), {status: 12, message}, id);
  }
  assert.equal($('ro').value, 'keep');
  assert.equal($('fs').value, 'keep', 'a field inside a disabled fieldset is not cleared');
});

test('submit: fires submit at the form, which a handler may cancel', async () => {
  const w = h.page('<form id=f><span><input id=i></span></form><p id=p></p>');
  const $ = (id) => w.document.getElementById(id);
  let submitted = 0;
  $('f').submit = () => submitted++;
  await h.run(w, 'submit_element', $('i'));
  await h.run(w, 'submit_element', $('f'));
  assert.equal(submitted, 2);
  $('f').addEventListener('submit', (e) => e.preventDefault());
  await h.run(w, 'submit_element', $('i'));
  assert.equal(submitted, 2);
  assert.deepEqual(await h.failure(w, 'submit_element', $('p')),
                   {status: 7, message: 'Element was not in a form, so could not submit.'});
});

test('selected and enabled states', async () => {
  const w = h.page(`<input id=cb type=checkbox checked><input id=r type=radio><p id=p></p>
    <select id=s><option id=o1>a</option><option id=o2 selected>b</option></select>
    <select id=sd disabled><option id=o3>c</option></select>
    <select><optgroup id=g disabled><option id=o4>d</option></optgroup></select>
    <fieldset disabled><legend><input id=in-legend></legend><input id=in-set>
      <legend><input id=second-legend></legend></fieldset>
    <button id=b disabled></button><div id=div disabled></div>`);
  const $ = (id) => w.document.getElementById(id);
  for (const [id, expected] of [['cb', true], ['r', false], ['p', false], ['o1', false], ['o2', true]]) {
    assert.equal(await h.run(w, 'is_selected', $(id)), expected, id);
  }
  for (const [id, expected] of [['cb', true], ['o1', true], ['sd', false], ['o3', false], ['o4', false],
                                ['g', false], ['in-legend', true], ['in-set', false],
                                ['second-legend', false], ['b', false], ['div', true]]) {
    assert.equal(await h.run(w, 'is_enabled', $(id)), expected, id);
  }
});

test('effective style and attributes', async () => {
  const w = h.page(`<div id=d style="color: red; margin-left: 3px"><input id=c type=checkbox checked
    data-x=1 value=v></div>`);
  const $ = (id) => w.document.getElementById(id);
  assert.equal(await h.run(w, 'get_effective_style', $('d'), 'margin-left'), '3px');
  assert.equal(await h.run(w, 'get_effective_style', $('d'), 'marginLeft'), '3px');
  assert.equal(await h.run(w, 'get_effective_style', $('d'), 'color'), 'rgb(255, 0, 0)');
  $('c').checked = false;
  $('c').value = 'edited';
  for (const [name, expected] of [['checked', null], ['CHECKED', null], ['data-x', '1'],
                                  ['value', 'edited'], ['disabled', null], ['missing', null]]) {
    assert.equal(await h.run(w, 'read_attribute', $('c'), name), expected, name);
  }
  $('c').checked = true;
  assert.equal(await h.run(w, 'read_attribute', $('c'), 'checked'), 'true');
  // Plain properties win over attributes; objects read as the attribute.
  for (const [name, expected] of [['tagName', 'INPUT'], ['type', 'checkbox'],
                                  ['style', null], ['onclick', null]]) {
    assert.equal(await h.run(w, 'read_attribute', $('c'), name), expected, name);
  }
  assert.equal(await h.run(w, 'read_attribute', $('d'), 'style'),
               'color: red; margin-left: 3px');
  assert.equal(await h.run(w, 'read_attribute', $('d'), 'tagName'), 'DIV');
  const t = h.page('<input id=t><a id=l href="x.html">l</a>').document;
  assert.equal(await h.run(t.defaultView, 'read_attribute', t.getElementById('t'), 'type'), 'text');
  assert.match(await h.run(t.defaultView, 'read_attribute', t.getElementById('l'), 'href'),
               /^[a-z]+:.*x\.html$/);
  assert.equal(await h.run(w, 'has_attribute_as_text', $('c'), 'checked'), 'true');
  assert.equal(await h.run(w, 'get_attribute', $('c'), 'data-x'), '1');
  assert.equal(await h.run(w, 'get_property', $('c'), 'value'), 'edited');
});

test('options: toggling, selecting and the click', async () => {
  const w = h.page(`<select id=m multiple><option id=a>a</option><option id=b selected>b</option></select>
    <select id=s><option id=c>c</option><option id=d>d</option></select><option id=loose></option><p id=p></p>`);
  const $ = (id) => w.document.getElementById(id);
  const events = [];
  for (const id of ['m', 's']) {
    $(id).addEventListener('change', () => events.push(id + ':change'));
    $(id).addEventListener('input', () => events.push(id + ':input'));
  }
  assert.equal(await h.run(w, 'is_option_element_toggleable', $('a')), true);
  assert.equal(await h.run(w, 'is_option_element_toggleable', $('c')), false);
  assert.equal((await h.failure(w, 'is_option_element_toggleable', $('p'))).message, 'element is not an option');
  assert.equal((await h.failure(w, 'is_option_element_toggleable', $('loose'))).message,
               'option element is not in a select');

  await h.run(w, 'click', $('b'), false);
  await h.run(w, 'click', $('d'), true);
  await h.run(w, 'click', $('d'), true);
  assert.deepEqual([$('a').selected, $('b').selected, $('d').selected], [false, false, true]);
  assert.deepEqual(events, ['m:input', 'm:change', 's:input', 's:change']);

  let clicks = 0;
  $('p').addEventListener('click', () => clicks++);
  await h.run(w, 'click', $('p'));
  assert.equal(clicks, 1);

  // Disabled options, by themselves or through their group, stay as they are.
  const d = h.page(`<select id=s><option id=on selected>on</option><option id=off disabled>off</option>
    <optgroup disabled><option id=grouped>g</option></optgroup></select>`);
  const heard = [];
  d.document.getElementById('s').addEventListener('change', () => heard.push('change'));
  d.document.getElementById('s').addEventListener('click', () => heard.push('click'));
  for (const id of ['off', 'grouped']) {
    await h.run(d, 'click', d.document.getElementById(id));
    assert.equal(d.document.getElementById(id).selected, false, id);
  }
  assert.equal(d.document.getElementById('on').selected, true);
  assert.deepEqual(heard, ['click', 'click']);
});

test('focus, the editing host and the caret', async () => {
  const w = h.page(`<input id=i><div id=host></div><p id=p>plain</p>
    <div id=top contenteditable>a<div id=mid><span id=leaf>b</span></div>c</div>`);
  const $ = (id) => w.document.getElementById(id);
  await h.run(w, 'focus', $('i'));
  assert.equal(w.document.activeElement, $('i'));
  const shadow = $('host').attachShadow({mode: 'open'});
  shadow.innerHTML = '<input id=inner>';
  $('host').focus = () => shadow.getElementById('inner').focus();
  await h.run(w, 'focus', $('host'));
  assert.equal(shadow.activeElement, shadow.getElementById('inner'));
  assert.deepEqual(await h.failure(w, 'focus', $('p')), {status: 17, message: 'cannot focus element'});

  // A field in a shadow root, open or closed, nested or not: its root's
  // activeElement names it, the document's only the outer host.
  const rows = [['open'], ['closed'], ['open', 'closed'], ['closed', 'closed']];
  for (const modes of rows) {
    let parent = w.document.body.appendChild(w.document.createElement('div'));
    const outer = parent;
    let root = null;
    for (const mode of modes) {
      root = parent.attachShadow({mode});
      parent = root.appendChild(w.document.createElement('div'));
    }
    const field = root.appendChild(w.document.createElement('input'));
    await h.run(w, 'focus', field);
    assert.deepEqual([root.activeElement, w.document.activeElement], [field, outer], String(modes));
    const text = root.appendChild(w.document.createElement('span'));
    assert.deepEqual(await h.failure(w, 'focus', text), {status: 17, message: 'cannot focus element'},
                     String(modes));
  }

  assert.equal(await h.run(w, 'editing_host', $('leaf')), $('top'));
  await h.run(w, 'collapse_selection_to_end', $('mid'));
  const range = w.getSelection().getRangeAt(0);
  assert.equal(range.collapsed, true);
  assert.deepEqual([range.endContainer, range.endOffset], [$('mid'), 1]);
});

test('touch points are scrolled to the middle of the window when outside', async () => {
  const w = h.page('<p></p>');
  const boxes = installBoxes(w, {viewport: {width: 800, height: 600}});
  assert.deepEqual(await h.run(w, 'scroll_point_into_view', 100, 100),
                   {view_x: 0, view_y: 0, view_width: 800, view_height: 600});
  assert.deepEqual(await h.run(w, 'scroll_point_into_view', 100, 2000),
                   {view_x: 0, view_y: 1700, view_width: 800, view_height: 600});
  assert.deepEqual(boxes.scroll, {x: 0, y: 1700});
});

test('storage templates work on both storages', async () => {
  const w = h.page('<p></p>', {url: 'http://127.0.0.1:8000/'});
  for (const storage of ['localStorage', 'sessionStorage']) {
    const fn = (name) => h.fill(h.script(name), storage);
    await h.callRaw(w, fn('storage_set_item'), ['a', '1']);
    await h.callRaw(w, fn('storage_set_item'), ['b', '2']);
    assert.equal((await h.callRaw(w, fn('storage_get_item'), ['a'])).value, '1');
    assert.deepEqual(Array.from(w.eval(fn('storage_keys'))).sort(), ['a', 'b']);
    await h.callRaw(w, fn('storage_remove_item'), ['a']);
    assert.equal(w.eval(fn('storage_size')), 1);
    w.eval(fn('storage_clear'));
    assert.equal(w.eval(fn('storage_size')), 0);
  }
  w.localStorage.setItem('only', 'local');
  w.eval(h.fill(h.script('storage_clear'), 'sessionStorage'));
  assert.equal(w.localStorage.getItem('only'), 'local');
});

test('the quoted one-line scripts run as written', async () => {
  const w = h.page(`<title>T</title><iframe name=f1></iframe><iframe id=f2></iframe>
    <input id=i value=abc><div id=ce contenteditable></div>`);
  const $ = (id) => w.document.getElementById(id);
  assert.equal(await h.run(w, 'return_element', $('i')), $('i'));
  assert.equal(await h.run(w, 'get_element_value', $('i')), 'abc');
  assert.equal(await h.run(w, 'get_tag_name', $('i')), 'INPUT');
  assert.equal(await h.run(w, 'get_lower_case_tag_name', $('i')), 'input');
  assert.equal(await h.run(w, 'is_content_editable', $('ce')), true);
  await h.run(w, 'set_element_value', $('i'), '#ff0000');
  assert.equal($('i').value, '#ff0000');
  await h.run(w, 'set_selection_to_end', $('i'));
  assert.equal($('i').selectionStart, 7);
  assert.equal(await h.run(w, 'active_element'), w.document.body);
  assert.equal(await h.run(w, 'document_url'), 'http://127.0.0.1/');
  assert.equal(await h.run(w, 'document_title'), 'T');
  assert.equal((await h.run(w, 'find_frame_by_xpath',
                            '(/html/body//iframe|/html/frameset//frame)[@name="f2" or @id="f2"]')), $('f2'));
  await h.run(w, 'mark_frame', $('f2'), 'abc');
  assert.equal($('f2').getAttribute('ux_frame_id_'), 'abc');
  assert.equal(w.eval(h.script('document_content_type')), 'text/html');
  assert.equal(typeof w.eval(h.script('document_has_focus')), 'boolean');
  assert.match(w.eval(h.script('page_source')), /^<html><head><title>T<\/title>/);
  assert.deepEqual(Object.keys(w.eval(h.script('viewport_rect'))), ['x', 'y', 'height', 'width']);
  assert.deepEqual(Object.keys(await h.run(w, 'viewport_size')), ['view_width', 'view_height']);
  for (const name of ['cdc_adoQpoasnfa76pfcZLmcfl_Array', 'cdc_adoQpoasnfa76pfcZLmcfl_Window',
                      'cdc_adoQpoasnfa76pfcZLmcfl_Proxy']) {
    assert.equal(typeof w[name], 'function', name);
  }
});
