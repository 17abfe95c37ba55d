// Node twin of biglists.kvor.
const mode = process.argv.length > 2 ? process.argv[2] : "split";
const n = 16777216;
let xs;
if (mode === "split") {
  let s = "x,";
  let parts = 1;
  while (parts < n) { s = s + s; parts *= 2; }
  xs = s.split(",");
} else {
  xs = [];
  for (let i = 0; i < n; i++) xs.push("s" + i);
}
let total = 0;
for (const x of xs) total += x.length;
console.log(xs.length + " " + total);
