// Node twin of listholders.kvor.
const mode = process.argv.length > 2 ? process.argv[2] : "lists";
const strings = process.argv.length > 3 && process.argv[3] === "setup" ? 0 : 5;
const n = 1000000;
const holders = [];
const fields = [];
for (let i = 0; i < n; i++) {
  if (mode === "lists") {
    const xs = [];
    for (let k = 0; k < 4; k++) xs.push(i % 1000 + k);
    holders.push({ xs });
  } else {
    const a = i % 1000;
    fields.push({ a, b: a + 1, c: a + 2, d: a + 3 });
  }
}
let churn = 0;
for (let i = 0; i < strings * n; i++) {
  const s = "s" + (i % 1000);
  churn = (churn + s.length) % 1000003;
}
let sum = 0;
for (let i = 0; i < n; i++) {
  if (mode === "lists") sum = (sum + holders[i].xs[0] + holders[i].xs[3]) % 1000003;
  else sum = (sum + fields[i].a + fields[i].d) % 1000003;
}
console.log(churn + " " + sum);
