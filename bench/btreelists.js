// Node twin of btreelists.kvor.
let sepKey = 0;
function newNode(leaf) { return { leaf, keys: [], vals: [], kids: [] }; }
function insertAt(xs, pos, v) {
  xs.push(v);
  for (let j = xs.length - 1; j > pos; j--) xs[j] = xs[j - 1];
  xs[pos] = v;
}
function position(n, key, inner) {
  let pos = 0;
  while (pos < n.keys.length && (n.keys[pos] < key || (inner && n.keys[pos] === key))) pos++;
  return pos;
}
function splitLeaf(n) {
  const right = newNode(true);
  const half = Math.floor(n.keys.length / 2);
  const lk = [], lv = [];
  for (let i = 0; i < n.keys.length; i++) {
    if (i < half) { lk.push(n.keys[i]); lv.push(n.vals[i]); }
    else { right.keys.push(n.keys[i]); right.vals.push(n.vals[i]); }
  }
  n.keys = lk; n.vals = lv;
  sepKey = right.keys[0];
  return right;
}
function splitInner(n) {
  const right = newNode(false);
  const half = Math.floor(n.keys.length / 2);
  const sep = n.keys[half];
  const lk = [], lc = [];
  for (let i = 0; i < n.keys.length; i++) {
    if (i < half) lk.push(n.keys[i]);
    if (i > half) right.keys.push(n.keys[i]);
  }
  for (let i = 0; i < n.kids.length; i++) {
    if (i <= half) lc.push(n.kids[i]); else right.kids.push(n.kids[i]);
  }
  n.keys = lk; n.kids = lc;
  sepKey = sep;
  return right;
}
function insert(n, key, val) {
  if (n.leaf) {
    const pos = position(n, key, false);
    if (pos < n.keys.length && n.keys[pos] === key) { n.vals[pos] = val; return null; }
    insertAt(n.keys, pos, key);
    insertAt(n.vals, pos, val);
    return n.keys.length > 32 ? splitLeaf(n) : null;
  }
  const child = position(n, key, true);
  const grown = insert(n.kids[child], key, val);
  if (grown === null) return null;
  insertAt(n.keys, child, sepKey);
  insertAt(n.kids, child + 1, grown);
  return n.keys.length > 32 ? splitInner(n) : null;
}
function lookup(n, key) {
  while (!n.leaf) n = n.kids[position(n, key, true)];
  const pos = position(n, key, false);
  return pos < n.keys.length && n.keys[pos] === key ? n.vals[pos] : -1;
}
const keyOf = (i) => ((i % 1000) * 7919 + Math.floor(i / 1000) * 3163) % 1000003;
const n = 400000;
let root = newNode(true);
for (let i = 0; i < n; i++) {
  const grown = insert(root, keyOf(i), i % 1000);
  if (grown !== null) {
    const top = newNode(false);
    top.keys.push(sepKey);
    top.kids.push(root, grown);
    root = top;
  }
}
let found = 0, sum = 0;
for (let i = 0; i < n; i++) {
  const v = lookup(root, keyOf(i * 3 % n));
  if (v >= 0) { found++; sum = (sum + v) % 1000003; }
}
console.log(found + " " + sum);
