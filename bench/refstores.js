// Node twin of refstores.kvor.
const mode = process.argv.length > 2 ? process.argv[2] : "list";
const n = 20000000;
const pool = [];
for (let i = 0; i < 1000; i++) pool.push({ next: null, v: i });
const xs = [];
for (let i = 0; i < 1000; i++) xs.push(pool[0]);
const holder = { next: null, v: 0 };
let total = 0;
if (mode === "list") {
  for (let i = 0; i < n; i++) xs[i % 1000] = pool[(i * 7) % 1000];
  for (let i = 0; i < 1000; i++) total += xs[i].v;
} else {
  for (let i = 0; i < n; i++) { holder.next = pool[(i * 7) % 1000]; total += holder.next.v % 2; }
}
console.log(mode + " " + total);
