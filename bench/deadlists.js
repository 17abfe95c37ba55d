// Node twin of deadlists.kvor.
const times = process.argv.length > 2 ? parseInt(process.argv[2], 10) : 1;
const ring = 4096;
const live = [];
for (let i = 0; i < ring; i++) live.push({ xs: [], name: "" });
let total = 0;
for (let i = 0; i < times * 500000; i++) {
  const h = { xs: [], name: "" };
  for (let k = 0; k < 4; k++) h.xs.push(i + k);
  h.name = "h" + (i % 100);
  const gone = live[i % ring];
  total = (total + gone.xs.length + gone.name.length) % 1000003;
  live[i % ring] = h;
}
console.log(total);
