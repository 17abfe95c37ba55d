// A debug session of `kvorc --dap` through a stock JSON-RPC 2.0 client: vscode-jsonrpc's
// MessageConnection frames, parses and matches every message of the adapter's envelope.
// Usage: node jsonrpc_client.js <path to kvorc> <path to dbgsample.kvor>
// Exits 0 when the whole session behaved, 1 otherwise.
'use strict';

const assert = require('node:assert/strict');
const { spawn } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const rpc = require('vscode-jsonrpc/node');

async function main() {
  const kvorc = path.resolve(process.argv[2]);
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'kvor-dap-client-'));
  const program = path.join(dir, 'dbgsample.kvor');
  fs.copyFileSync(process.argv[3], program);
  const adapter = spawn(kvorc, ['--dap'], { cwd: dir, stdio: ['pipe', 'pipe', 'inherit'] });
  const exited = new Promise((resolve) => adapter.on('exit', (code) => resolve(code)));
  const connection = rpc.createMessageConnection(
    new rpc.StreamMessageReader(adapter.stdout), new rpc.StreamMessageWriter(adapter.stdin));

  // Notifications arrive in order; each waiter takes the first unseen one of its kind.
  const events = [];
  const waiters = [];
  const settle = () => {
    for (let w = waiters.length - 1; w >= 0; w--) {
      const index = events.findIndex((e) => e.method === waiters[w].method && !e.taken);
      if (index < 0) continue;
      events[index].taken = true;
      waiters.splice(w, 1)[0].resolve(events[index].params);
    }
  };
  connection.onNotification((method, params) => {
    events.push({ method, params, taken: false });
    settle();
  });
  const next = (method) => new Promise((resolve) => {
    waiters.push({ method, resolve });
    settle();
  });
  connection.listen();

  const init = await connection.sendRequest('initialize', { clientID: 'vscode-jsonrpc' });
  assert.equal(init.capabilities.supportsConfigurationDoneRequest, true);
  await assert.rejects(connection.sendRequest('noSuchMethod', {}),
    (e) => e instanceof rpc.ResponseError && e.code === -32601);

  assert.deepEqual(await connection.sendRequest('launch', { program: 'dbgsample.kvor' }), {});
  await next('initialized');
  const set = await connection.sendRequest('setBreakpoints',
    { source: { path: program }, breakpoints: [{ line: 7 }] });
  assert.deepEqual(set.breakpoints, [{ line: 7, verified: true }]);
  await connection.sendRequest('configurationDone', {});
  await connection.sendRequest('continue', {});

  const stop = await next('stopped');
  assert.equal(stop.reason, 'breakpoint');
  assert.equal(stop.description, 'breakpoint na linha 8');
  const stack = await connection.sendRequest('stackTrace', { threadId: stop.threadId });
  assert.deepEqual(stack.frames.map((f) => [f.name, f.line]), [['Fator', 7], ['Main', 20]]);
  const scopes = await connection.sendRequest('scopes', { frameId: 0 });
  const locals = await connection.sendRequest('variables',
    { variablesReference: scopes.scopes[0].variablesReference });
  assert.deepEqual(locals.variables.map((v) => [v.name, v.value]), [['n', '5'], ['r', '1'], ['i', '2']]);
  const sum = await connection.sendRequest('evaluate', { expression: 'r * i + n', frameId: 0 });
  assert.equal(sum.result, '7');
  const bad = connection.sendRequest('evaluate', { expression: 'nada', frameId: 0 });
  await assert.rejects(bad, (e) => e instanceof rpc.ResponseError && /nada/.test(e.message));

  await connection.sendRequest('setBreakpoints', { source: { path: program }, breakpoints: [] });
  await connection.sendRequest('continue', { threadId: stop.threadId });
  assert.deepEqual(await next('terminated'), { reason: 'program' });
  const stdout = events.filter((e) => e.method === 'output' && e.params.category === 'stdout')
    .map((e) => e.params.output).join('');
  assert.equal(stdout, 'fat(5) = 120\ncalc = 7\narr[1] = 20\nglobal = 42\nhello\n');

  assert.deepEqual(await connection.sendRequest('disconnect', {}), {});
  assert.equal(await exited, 0);
  connection.dispose();
  fs.rmSync(dir, { recursive: true, force: true });
}

main().then(() => process.exit(0), (error) => {
  console.error(error);
  process.exit(1);
});
