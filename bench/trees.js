// The trees program for node, when it is installed.
function build(depth) {
    const n = { left: null, right: null };
    if (depth > 0) { n.left = build(depth - 1); n.right = build(depth - 1); }
    return n;
}
function count(n) { return n === null ? 0 : 1 + count(n.left) + count(n.right); }
let total = 0;
for (let i = 0; i < 5; i++) total += count(build(20));
console.log(String(total));
