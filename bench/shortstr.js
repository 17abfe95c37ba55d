// The shortstr program for node, when it is installed.
let total = 0, last = "";
for (let i = 0; i < 1500000; i++) {
    const name = "item-" + String(i % 1000) + "/" + String(i);
    const key = name + last;
    total += name.length + name.charCodeAt(i % 5) + key.length % 3;
    if (i % 100 === 0) last = String(i);
}
console.log(String(total));
