// An editor typing a multi-module program that is not saved: `kvorc --lsp` driven by the
// stock protocol library. The root file never reaches the disk, one module is open and
// unsaved, one is open with a text newer than its file, one is only on disk. At every dot
// typed after a receiver, completion must offer that receiver's members from the open
// texts; signature help, hover and definition must read them too.
// Usage: node unsaved_typing.js <path to kvorc>. Exits 0 when the session behaved.
'use strict';

const assert = require('node:assert/strict');
const lsp = require('vscode-languageserver-protocol/node');
const { startSession } = require('./session');

// Open, never saved.
const STORE = [
  'module store;',
  '',
  'public class Store {',
  '    public list<int> items;',
  '    public Store() { this.items = new list<int>(); }',
  '    public void Put(int x) { this.items.Add(x); }',
  '    public int Count() { return this.items.Length; }',
  '}',
  '',
  'public Store open() { return new Store(); }',
  '',
].join('\n');

// On disk only.
const GEOM = [
  'module geom;',
  '',
  'public struct V2 {',
  '    public double x;',
  '    public double y;',
  '}',
  '',
  'public V2 make(double x, double y) {',
  '    V2 v = new V2();',
  '    v.x = x;',
  '    v.y = y;',
  '    return v;',
  '}',
  'public double dot(V2 a, V2 b) { return a.x * b.x + a.y * b.y; }',
  '',
].join('\n');

// On disk as written first; open with members the file does not have yet.
const INV_ON_DISK = [
  'module inv;',
  '',
  'public class Inventory {',
  '    public int total;',
  '    public void Add(int n) { this.total = this.total + n; }',
  '}',
  '',
].join('\n');
const INV_OPEN = [
  'module inv;',
  '',
  'public int limit() { return 10; }',
  '',
  'public class Inventory {',
  '    public int total;',
  '    public void Add(int n) { this.total = this.total + n; }',
  '    public void Remove(int n) { this.total = this.total - n; }',
  '    public int Total() { return this.total; }',
  '}',
  '',
].join('\n');

const MAIN = [
  'import store;',
  'import geom;',
  'import inv;',
  '',
  'void Main() {',
  '    var st = store.open();',
  '    st.Put(1);',
  '    geom.V2 v = geom.make(1.0, 2.0);',
  '    println(v.x + geom.dot(v, v));',
  '    inv.Inventory iv = new inv.Inventory();',
  '    iv.Remove(st.Count() + inv.limit());',
  '    println(iv.Total());',
  '}',
  '',
].join('\n');

// What completion after `<receiver>.` must offer (more may come).
const MEMBERS = {
  store: ['Store', 'open'],
  st: ['Put', 'Count', 'items'],
  geom: ['V2', 'make', 'dot'],
  v: ['x', 'y'],
  inv: ['Inventory', 'limit'],
  iv: ['Add', 'Remove', 'Total', 'total'],
};

// Line and character of the end of `text`.
function endOf(text) {
  const lines = text.split('\n');
  return { line: lines.length - 1, character: lines[lines.length - 1].length };
}

async function main() {
  const { connection, uriOf, finish } = await startSession({
    kvorc: process.argv[2],
    prefix: 'kvor-lsp-unsaved-',
    files: { 'geom.kvor': GEOM, 'inv.kvor': INV_ON_DISK },
  });
  const mainUri = uriOf('main.kvor');
  for (const [name, text] of [['store.kvor', STORE], ['inv.kvor', INV_OPEN]]) {
    await connection.sendNotification(lsp.DidOpenTextDocumentNotification.type,
      { textDocument: { uri: uriOf(name), languageId: 'kvor', version: 1, text } });
  }

  // The root file, typed one character at a time into a new buffer.
  await connection.sendNotification(lsp.DidOpenTextDocumentNotification.type,
    { textDocument: { uri: mainUri, languageId: 'kvor', version: 1, text: '' } });
  const missed = [];
  let dots = 0;
  let signatureChecked = false;
  for (let n = 1; n <= MAIN.length; n++) {
    const text = MAIN.slice(0, n);
    await connection.sendNotification(lsp.DidChangeTextDocumentNotification.type,
      { textDocument: { uri: mainUri, version: n + 1 }, contentChanges: [{ text }] });
    const position = endOf(text);
    if (text.endsWith('.')) {
      const receiver = /([A-Za-z_]\w*)\.$/.exec(text);
      if (!receiver || !(receiver[1] in MEMBERS)) continue;
      dots++;
      const result = await connection.sendRequest(lsp.CompletionRequest.type,
        { textDocument: { uri: mainUri }, position });
      const labels = new Set(result.items.map((item) => item.label));
      const absent = MEMBERS[receiver[1]].filter((label) => !labels.has(label));
      if (absent.length > 0) missed.push(`${receiver[1]}. at ${position.line}:${position.character} lacks ${absent}`);
    }
    if (text.endsWith('iv.Remove(')) {
      const help = await connection.sendRequest(lsp.SignatureHelpRequest.type,
        { textDocument: { uri: mainUri }, position });
      assert.ok(help && help.signatures.some((s) => /Remove\(int n\)/.test(s.label)), JSON.stringify(help));
      // Hover and definition on `Remove` while the line is still being written.
      const on = { textDocument: { uri: mainUri }, position: { line: position.line, character: 8 } };
      const hover = await connection.sendRequest(lsp.HoverRequest.type, on);
      assert.ok(hover && /Remove/.test(hover.contents.value), JSON.stringify(hover));
      const definition = await connection.sendRequest(lsp.DefinitionRequest.type, on);
      assert.deepEqual(definition && [definition.uri, definition.range.start.line], [uriOf('inv.kvor'), 7]);
      signatureChecked = true;
    }
  }
  assert.equal(dots, 12);
  assert.deepEqual(missed, []);
  assert.ok(signatureChecked);

  // The finished buffer, still unsaved, answers from the open texts too.
  const rows = MAIN.split('\n');
  const row = rows.findIndex((line) => line.includes('iv.Total()'));
  const definition = await connection.sendRequest(lsp.DefinitionRequest.type,
    { textDocument: { uri: mainUri }, position: { line: row, character: rows[row].indexOf('Total') + 1 } });
  assert.deepEqual([definition.uri, definition.range.start.line], [uriOf('inv.kvor'), 8]);
  const hover = await connection.sendRequest(lsp.HoverRequest.type,
    { textDocument: { uri: mainUri }, position: { line: 5, character: 21 } });
  assert.match(hover.contents.value, /open\(\): store\.Store|open\(\): Store/);

  await finish();
  console.log(`lsp unsaved typing session: ok (${dots} dots)`);
}

// A hang is ended by the test's time limit.
main().catch((error) => {
  console.error(error);
  process.exit(1);
});
