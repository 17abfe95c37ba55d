// Twin of logscan.kvor for node: the log lines joined into one string, split by lines and
// by fields, counted in Maps with string keys (a Map keeps the order keys were first seen).
const times = process.argv.length > 2 ? parseInt(process.argv[2], 10) : 1;
const n = 100000 * times;

function levelOf(i) {
    const r = (i * 7 + Math.floor(i / 13)) % 20;
    return r === 0 ? "ERROR" : r < 3 ? "WARN" : r < 6 ? "DEBUG" : "INFO";
}
function pathName(k) {
    return k === 0 ? "login" : k < 3 ? "orders" : k < 6 ? "items" : k < 8 ? "search" : "cart";
}
const pad2 = (v) => (v < 10 ? "0" + v : "" + v);
function makeLine(i) {
    const sec = i % 86400;
    const ts = "2026-12-18T" + pad2(Math.floor(sec / 3600)) + ":" + pad2(Math.floor(sec / 60) % 60) + ":" + pad2(sec % 60);
    return ts + " " + levelOf(i) + " svc" + (i * 31 % 17) + " user=u" + (i % 5003 * 7919 % 5003) +
        " ms=" + (i * 37 % 997 + i % 13 * 50) + " path=/api/" + pathName(i * 13 % 11) + "/" + (i * 3 % 40);
}
function count(m, key, by = 1) { m.set(key, (m.get(key) || 0) + by); }
// The n keys with the highest counts, the first seen first among equal counts.
function top(m, n) {
    const keys = [...m.keys()];
    const taken = new Array(keys.length).fill(false);
    const best = [];
    for (let k = 0; k < n && k < keys.length; k++) {
        let at = -1;
        for (let i = 0; i < keys.length; i++) {
            if (!taken[i] && (at < 0 || m.get(keys[i]) > m.get(keys[at]))) at = i;
        }
        taken[at] = true;
        best.push(keys[at]);
    }
    return best;
}
const counts = (m, keys) => keys.map((k) => " " + k + "=" + m.get(k)).join("");

const made = [];
for (let i = 0; i < n; i++) made.push(makeLine(i));
const text = made.join("\n");
const byLevel = new Map(), byService = new Map(), byUser = new Map(), byPath = new Map();
const pathMs = new Map(), errorsByHour = new Map();
let bytes = 0, slow = 0;
for (const line of text.split("\n")) {
    bytes += line.length + 1;
    const f = line.split(" ");
    count(byLevel, f[1]);
    count(byService, f[2]);
    count(byUser, f[3].substring(5));
    const ms = parseInt(f[4].substring(3), 10);
    const path = f[5].substring(5);
    count(byPath, path);
    count(pathMs, path, ms);
    if (ms >= 900) slow++;
    if (f[1] === "ERROR") count(errorsByHour, f[0].substring(11, 13));
}
const out = [];
out.push(n + " lines, " + bytes + " bytes, " + slow + " slow");
out.push("levels:" + counts(byLevel, [...byLevel.keys()]));
out.push(byService.size + " services, " + byUser.size + " users, " + byPath.size + " paths");
for (const p of top(byPath, 5)) {
    out.push("  " + p + " " + byPath.get(p) + " hits, " + Math.floor(pathMs.get(p) / byPath.get(p)) + " ms");
}
out.push("users:" + counts(byUser, top(byUser, 3)));
out.push("errors by hour:" + counts(errorsByHour, top(errorsByHour, 2)));
console.log(out.join("\n"));
