// One session of `kvorc --lsp` for the client tests, driven by the protocol library that
// editors use: the server runs in a fresh temporary directory, is initialised with no
// client capabilities, and at the end is shut down and must exit with status 0.
'use strict';

const assert = require('node:assert/strict');
const { spawn } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { pathToFileURL } = require('node:url');
const lsp = require('vscode-languageserver-protocol/node');

// Starts the server at `kvorc` in a new directory named from `prefix`, holding `files`
// (name -> text) before it starts; `onDiagnostics` receives every published diagnostics
// notification. Resolves once the server is initialised, with the connection, the
// initialize result, the directory, a file name's URI and `finish`, which ends the
// session and removes the directory.
async function startSession({ kvorc, prefix, files = {}, onDiagnostics = () => {} }) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), prefix));
  for (const [name, text] of Object.entries(files)) fs.writeFileSync(path.join(dir, name), text);
  const server = spawn(path.resolve(kvorc), ['--lsp'], { cwd: dir, stdio: ['pipe', 'pipe', 'inherit'] });
  const exited = new Promise((resolve) => server.on('exit', (code) => resolve(code)));
  const connection = lsp.createProtocolConnection(
    new lsp.StreamMessageReader(server.stdout), new lsp.StreamMessageWriter(server.stdin));
  connection.onNotification(lsp.PublishDiagnosticsNotification.type, onDiagnostics);
  connection.listen();

  const init = await connection.sendRequest(lsp.InitializeRequest.type,
    { processId: process.pid, rootUri: pathToFileURL(dir).href, capabilities: {} });
  await connection.sendNotification(lsp.InitializedNotification.type, {});

  const uriOf = (name) => pathToFileURL(path.join(dir, name)).href;
  const finish = async () => {
    await connection.sendRequest(lsp.ShutdownRequest.type);
    await connection.sendNotification(lsp.ExitNotification.type);
    const code = await exited;
    connection.dispose();
    fs.rmSync(dir, { recursive: true, force: true });
    assert.equal(code, 0);
  };
  return { connection, init, dir, uriOf, finish };
}

module.exports = { startSession };
