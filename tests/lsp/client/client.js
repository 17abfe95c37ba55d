// A real LSP client against `kvorc --lsp`: the protocol library that editors use frames,
// parses and validates every message. Usage: node client.js <path to kvorc>
// Exits 0 when the whole session behaved, 1 otherwise.
'use strict';

const assert = require('node:assert/strict');
const lsp = require('vscode-languageserver-protocol/node');
const { startSession } = require('./session');

const FIXED = [
  'int twice(int v) { return v * 2; }',
  '',
  'void Main() {',
  '    var total = twice(21);',
  '    println(total);',
  '}',
  '',
].join('\n');
const BROKEN = FIXED.replace('println(total);', 'println(total)');

async function main() {
  const published = [];
  let wake = null;
  const { connection, init, uriOf, finish } = await startSession({
    kvorc: process.argv[2],
    prefix: 'kvor-lsp-client-',
    onDiagnostics: (params) => {
      published.push(params);
      if (wake) wake();
    },
  });
  const uri = uriOf('prog.kvor');
  const nextDiagnostics = async () => {
    while (published.length === 0) await new Promise((resolve) => { wake = resolve; });
    return published.shift();
  };
  assert.equal(init.serverInfo.name, 'kvor');
  assert.equal(init.capabilities.textDocumentSync.change, lsp.TextDocumentSyncKind.Full);

  await connection.sendNotification(lsp.DidOpenTextDocumentNotification.type,
    { textDocument: { uri, languageId: 'kvor', version: 1, text: BROKEN } });
  let diagnostics = await nextDiagnostics();
  assert.equal(diagnostics.uri, uri);
  assert.equal(diagnostics.diagnostics.length, 1);
  assert.equal(diagnostics.diagnostics[0].severity, lsp.DiagnosticSeverity.Error);
  assert.equal(diagnostics.diagnostics[0].range.start.line, 5);

  await connection.sendNotification(lsp.DidChangeTextDocumentNotification.type,
    { textDocument: { uri, version: 2 }, contentChanges: [{ text: FIXED }] });
  diagnostics = await nextDiagnostics();
  assert.deepEqual(diagnostics, { uri, diagnostics: [] });

  const doc = { textDocument: { uri } };
  const at = (line, character) => ({ textDocument: { uri }, position: { line, character } });

  const hover = await connection.sendRequest(lsp.HoverRequest.type, at(3, 18));
  assert.equal(hover.contents.kind, 'markdown');
  assert.match(hover.contents.value, /twice\(int v\): int/);

  const definition = await connection.sendRequest(lsp.DefinitionRequest.type, at(3, 18));
  assert.deepEqual(definition, { uri, range: { start: { line: 0, character: 4 }, end: { line: 0, character: 9 } } });

  const references = await connection.sendRequest(lsp.ReferencesRequest.type,
    { ...at(3, 9), context: { includeDeclaration: true } });
  assert.deepEqual(references.map((r) => r.range.start.line), [3, 4]);

  const symbols = await connection.sendRequest(lsp.DocumentSymbolRequest.type, doc);
  assert.deepEqual(symbols.map((s) => [s.name, s.kind]),
    [['twice', lsp.SymbolKind.Function], ['Main', lsp.SymbolKind.Function]]);

  const completion = await connection.sendRequest(lsp.CompletionRequest.type, at(4, 4));
  assert.equal(completion.isIncomplete, false);
  assert.ok(completion.items.some((i) => i.label === 'twice' && i.kind === lsp.CompletionItemKind.Function));
  assert.ok(completion.items.some((i) => i.label === 'while' && i.kind === lsp.CompletionItemKind.Keyword));

  const signature = await connection.sendRequest(lsp.SignatureHelpRequest.type, at(3, 22));
  assert.equal(signature.activeParameter, 0);
  assert.equal(signature.signatures[0].label, 'twice(int v): int');

  const hints = await connection.sendRequest(lsp.InlayHintRequest.type,
    { textDocument: { uri }, range: { start: { line: 0, character: 0 }, end: { line: 6, character: 0 } } });
  assert.deepEqual(hints, [{ label: ': int', position: { line: 3, character: 13 }, kind: lsp.InlayHintKind.Type }]);

  // The cast a type mismatch offers wraps the initialiser in the declared type.
  const mismatch = FIXED.replace('    println(total);', '    double half = 0.5;\n    int q = half;\n    println(total, q);');
  await connection.sendNotification(lsp.DidChangeTextDocumentNotification.type,
    { textDocument: { uri, version: 3 }, contentChanges: [{ text: mismatch }] });
  diagnostics = await nextDiagnostics();
  assert.equal(diagnostics.diagnostics.length, 1);
  const actions = await connection.sendRequest(lsp.CodeActionRequest.type, {
    textDocument: { uri }, range: diagnostics.diagnostics[0].range, context: { diagnostics: diagnostics.diagnostics },
  });
  assert.equal(actions.length, 1);
  assert.equal(actions[0].title, 'Adicionar cast explícito (int)');
  assert.deepEqual(actions[0].edit.changes[uri], [
    { range: { start: { line: 5, character: 12 }, end: { line: 5, character: 12 } }, newText: '(int) (' },
    { range: { start: { line: 5, character: 16 }, end: { line: 5, character: 16 } }, newText: ')' },
  ]);

  await finish();
  console.log('lsp client session: ok');
}

const timer = setTimeout(() => {
  console.error('lsp client session: timed out');
  process.exit(1);
}, 60000);
main().then(() => clearTimeout(timer), (error) => {
  console.error(error);
  process.exit(1);
});
