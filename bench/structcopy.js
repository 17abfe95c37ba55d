// Node twin of structcopy.kvor: the rules are objects, read in place (a copy would be
// an object of its own).
const mode = process.argv.length > 2 ? process.argv[2] : "list";
const n = 10000000;
const rules = [];
const fixed = new Array(16);
for (let i = 0; i < 16; i++) {
  const r = { write: i % 2, move: i % 3, next: i % 5, name: "q" + i };
  rules.push(r);
  fixed[i] = { ...r };
}
function score(r) { return r.write + r.move * 2 + r.next; }
function pick(rs, i) { const r = rs[i]; return { write: r.write, move: r.move, next: r.next, name: r.name }; }
function step(acc, r) {
  return { write: (acc.write + r.write) % 7, move: (acc.move + r.move) % 11, next: (acc.next + r.next) % 13, name: acc.name };
}
class Book {
  constructor(rs) { this.rules = rs; this.at = 0; }
  get current() { return pick(this.rules, this.at); }
  take(i) { return pick(this.rules, i); }
}
let total = 0;
if (mode === "list") {
  for (let i = 0; i < n; i++) { const r = rules[i % 16]; total = total + r.write + r.move + r.next; }
} else if (mode === "fixed") {
  for (let i = 0; i < n; i++) { const r = fixed[i % 16]; total = total + r.write + r.move + r.next; }
} else if (mode === "param") {
  for (let i = 0; i < n; i++) total = total + score(rules[i % 16]);
} else if (mode === "update") {
  let acc = rules[0];
  for (let i = 0; i < n; i++) { acc = step(acc, rules[i % 16]); total = total + acc.next; }
} else if (mode === "opt") {
  const book = new Book(rules);
  for (let i = 0; i < n; i++) { const r = book?.take(i % 16); total = total + r.write + r.next; }
} else if (mode === "getter") {
  const book = new Book(rules);
  for (let i = 0; i < n; i++) { book.at = i % 16; const r = book.current; total = total + r.write + r.next; }
} else if (mode === "arg") {
  for (let i = 0; i < n; i++) total = total + score(pick(rules, i % 16));
} else {
  for (let i = 0; i < n; i++) { const r = pick(rules, i % 16); total = total + r.write + r.next; }
}
console.log(mode + " " + total);
